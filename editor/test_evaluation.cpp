// The tester's evaluation (see test_evaluation.h). It decides each file through the same
// reader (LoadAccessList) and the same rule evaluation (EvaluateAccessRules) as the server;
// a test makes no reverse lookup, so a name-mask rule matches no test.
#include "editor/test_evaluation.h"

#include <cstring>
#include <string>

#include "common/access_evaluation.h"
#include "common/access_list.h"
#include "common/settings.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

// Cannot be mistaken for the other answers of EvaluateFile, which are 200, 401 and 404.
constexpr int kNoFile = 0;   // no file there: no decision

// Only a file that is certainly absent makes no decision, as the server treats it.
bool MayExist(const std::string& path) {
  // Any other failure, such as a refused read, counts as "may exist". EvaluateFile then tries to
  // load the list and answers 404 if that fails, so an unreadable list denies instead of being
  // passed over.
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesOf(path.c_str(), attributes);
  return result != kErrorFileNotFound && result != kErrorPathNotFound;
}

// "C:\data" becomes "C:\data\" and "C:\" stays as it is. An empty path becomes a lone backslash.
std::string WithBackslash(const std::string& path) {
  return !path.empty() && path.back() == '\\' ? path : path + "\\";
}

std::string AccessFileName(const char* extension) { return std::string(kAccessFileBaseName) + extension; }

// Callers read kNoFile and 200 alike as "this file does not stop the request"; 401 and 404 both
// end the evaluation.
int EvaluateFile(const TestContext& context, const TestRequest& request, const std::string& path) {
  if (!MayExist(path)) return kNoFile;
  // The server counts a list whose path it cannot record as unreadable.
  if (path.size() >= kAccessPathCapacity) return 404;
  AccessList* list = LoadAccessList(path.c_str());
  if (list == nullptr) return 404;
  // The requester only borrows the user, address and realm, so the request and the settings must
  // outlive the evaluation.
  AccessRequester requester{};
  requester.methodCode = request.methodCode;
  requester.user = request.user;
  requester.address = request.address;
  requester.hostName = "";
  requester.aliases = nullptr;
  requester.realm = &context.settings->realm;
  requester.nameLookupPending = false;
  AccessVerdict verdict = EvaluateAccessRules(list, &requester);
  FreeAccessList(list);
  return verdict == AccessVerdict::Allow ? 200 : 401;
}

}  // namespace

// decidedBy is set before each file is tried, so an early return already names the file that
// denied.
int EvaluateTestAccess(const TestContext& context, const TestRequest& request, AclKind* decidedBy) {
  *decidedBy = AclKind::Global;
  int answer = EvaluateFile(context, request, WithBackslash(context.dataDirectory) + AccessFileName(kGlobalAccessExtension));
  if (answer != kNoFile && answer != 200) return answer;

  if (context.checkVirtualPaths && request.virtualPath != nullptr && request.virtualPath[0] == '~') {
    if (const VirtualPathEntry* entry = FindVirtualPath(context.settings, request.virtualPath)) {
      *decidedBy = AclKind::VirtualPath;
      answer = EvaluateFile(context, request, WithBackslash(entry->directory) + AccessFileName(kVirtualPathAccessExtension));
      if (answer != kNoFile && answer != 200) return answer;
    }
  }

  std::string path = request.objectPath;
  uint32_t attributes = 0;
  // The attribute bits are looked at only after a successful read. An object whose attributes
  // cannot be read takes the directory branch.
  bool directory = path.empty() || GetFileAttributesOf(path.c_str(), attributes) != 0 ||
                   (attributes & kFileAttributeDirectory) != 0;
  if (directory) {
    *decidedBy = AclKind::Browse;
    answer = EvaluateFile(context, request, WithBackslash(path) + AccessFileName(kBrowseAccessExtension));
    return answer == kNoFile ? 200 : answer;
  }
  *decidedBy = AclKind::File;
  size_t last = path.rfind('\\');
  // For "C:\docs\a.txt" last is 7, so the folder is "C:\docs\" plus the directory name, and the
  // list inside it is named "a.txt".
  std::string folder = (last == std::string::npos ? std::string() : path.substr(0, last + 1)) +
                       AccessFileName(kFileAccessDirectoryExtension);
  if (!MayExist(folder)) return 200;
  answer = EvaluateFile(context, request, folder + "\\" + (last == std::string::npos ? path : path.substr(last + 1)));
  return answer == kNoFile ? 200 : answer;
}

// The table ends at the first empty name, and the first match in table order wins, even if a later
// entry is longer.
const char* FindTestVirtualPath(const ServerSettings* settings, const char* objectPath) {
  size_t objectLength = strlen(objectPath);
  for (int slot = 0; slot < kVirtualPathSlots && settings->virtualPaths[slot].name[0] != '\0'; ++slot) {
    const VirtualPathEntry& entry = settings->virtualPaths[slot];
    size_t length = strlen(entry.directory);
    if (length == 0 || length > objectLength || strncmp(entry.directory, objectPath, length) != 0) continue;
    // A match must end at a path boundary: "C:\docs" holds "C:\docs\a" but not "C:\docs2". An
    // entry such as "C:\" already ends in the separator, so no further one is looked for.
    if (objectLength == length || objectPath[length] == '\\' || entry.directory[length - 1] == '\\') return entry.name;
  }
  return nullptr;
}

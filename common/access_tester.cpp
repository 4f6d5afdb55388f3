// The tester's verdict (see access_tester.h). It decides each file through the same reader
// (LoadAccessList) and the same rule evaluation (EvaluateAccessRules) as the server; a
// test makes no reverse lookup, so a name-mask rule matches no test.
#include "common/access_tester.h"

#include <cstring>

#include "common/access_evaluation.h"
#include "common/access_list.h"
#include "common/settings.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

// The texts of the result line.
constexpr const char* kResultPrefix = "%s using %s on host %s accessing %s:\t";
constexpr const char* kResultPrefixVirtual = "%s using %s on host %s accessing %s (as virtual path %s):\t";
constexpr const char* kAllowed = "Allowed.";
constexpr const char* kDeniedIn = "Denied. (in ";
constexpr const char* kDeniedNoFile = "Denied. (no File Access Control found)";
// With several objects the tester has always worded this denial so, closing bracket and all.
constexpr const char* kVirtalPathDenial = "Virtal Path Access Control)";
constexpr const char* kKindTitles[] = {"Global Access Control", "Virtual Path Access Control",
                                       "Browse Access Control", "File Access Control"};

// Only a file that is certainly absent makes no decision, as the server treats it.
bool MayExist(const std::string& path) {
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesOf(path.c_str(), attributes);
  return result != kErrorFileNotFound && result != kErrorPathNotFound;
}

std::string WithBackslash(const std::string& path) {
  return !path.empty() && path.back() == '\\' ? path : path + "\\";
}

std::string AccessFileName(const char* extension) { return std::string(kAccessFileBaseName) + extension; }

bool IsDirectoryObject(const std::string& path) {
  uint32_t attributes = 0;
  return path.empty() || GetFileAttributesOf(path.c_str(), attributes) != 0 ||
         (attributes & kFileAttributeDirectory) != 0;
}

// One file's part of the verdict: no file there decides nothing (false); else *answer is
// 200, 401, or 404 when it cannot be read, and *line the deciding rule's line (0: none).
bool EvaluateFile(const TestContext& context, const TestRequest& request, const std::string& path, int* answer,
                  uint32_t* line) {
  *line = 0;
  if (path.empty() || !MayExist(path)) return false;
  // The server counts a list whose path it cannot record as unreadable.
  AccessList* list = path.size() >= kAccessPathCapacity ? nullptr : LoadAccessList(path.c_str());
  if (list == nullptr) {
    *answer = 404;
    return true;
  }
  AccessRequester requester{};
  requester.methodCode = request.methodCode;
  requester.user = request.user;
  requester.address = request.address;
  requester.hostName = "";
  requester.aliases = nullptr;
  requester.realm = &context.settings->realm;
  requester.nameLookupPending = false;
  const AccessRule* rule = nullptr;
  *answer = EvaluateAccessRules(list, &requester, &rule) == AccessVerdict::Allow ? 200 : 401;
  if (rule != nullptr) *line = rule->lineNumber;
  FreeAccessList(list);
  return true;
}

}  // namespace

std::vector<TestFile> FilesForTest(const TestContext& context, const TestRequest& request) {
  std::vector<TestFile> files;
  files.push_back({AclKind::Global, WithBackslash(context.dataDirectory) + AccessFileName(kGlobalAccessExtension)});
  if (context.checkVirtualPaths && request.virtualPath != nullptr && request.virtualPath[0] == '~') {
    if (const VirtualPathEntry* entry = FindVirtualPath(context.settings, request.virtualPath)) {
      files.push_back(
          {AclKind::VirtualPath, WithBackslash(entry->directory) + AccessFileName(kVirtualPathAccessExtension)});
    }
  }
  const std::string path = request.objectPath;
  if (IsDirectoryObject(path)) {
    files.push_back({AclKind::Browse, WithBackslash(path) + AccessFileName(kBrowseAccessExtension)});
    return files;
  }
  size_t last = path.rfind('\\');
  std::string folder = (last == std::string::npos ? std::string() : path.substr(0, last + 1)) +
                       AccessFileName(kFileAccessDirectoryExtension);
  // Without the folder the document has no file of its own: the entry stays, with no path.
  files.push_back({AclKind::File, MayExist(folder) ? folder + "\\" + (last == std::string::npos ? path : path.substr(last + 1))
                                                   : std::string()});
  return files;
}

TestVerdict EvaluateTestAccess(const TestContext& context, const TestRequest& request) {
  TestVerdict verdict{200, AclKind::Global, std::string(), 0};
  const std::vector<TestFile> files = FilesForTest(context, request);
  for (size_t index = 0; index < files.size(); ++index) {
    const TestFile& file = files[index];
    verdict.decidedBy = file.kind;
    int answer = 200;
    uint32_t line = 0;
    if (!EvaluateFile(context, request, file.path, &answer, &line)) continue;
    verdict.answer = answer;
    verdict.decidingFile = file.path;
    verdict.decidingLine = line;
    // The Global and virtual path files end the test when they refuse; the object's own
    // file, always the last, gives the answer.
    if (answer != 200) return verdict;
  }
  return verdict;
}

const char* FindTestVirtualPath(const ServerSettings* settings, const char* objectPath) {
  size_t objectLength = strlen(objectPath);
  for (int slot = 0; slot < kVirtualPathSlots && settings->virtualPaths[slot].name[0] != '\0'; ++slot) {
    const VirtualPathEntry& entry = settings->virtualPaths[slot];
    size_t length = strlen(entry.directory);
    if (length == 0 || length > objectLength || strncmp(entry.directory, objectPath, length) != 0) continue;
    if (objectLength == length || objectPath[length] == '\\' || entry.directory[length - 1] == '\\') return entry.name;
  }
  return nullptr;
}

void FormatTestResultLine(const TestRequest& request, const char* methodName, const TestVerdict& verdict,
                          bool severalObjects, char* line, size_t capacity) {
  if (request.virtualPath != nullptr) {
    TextAssignFormat(line, capacity, kResultPrefixVirtual, request.user, methodName, request.address,
                     request.objectPath, request.virtualPath);
  } else {
    TextAssignFormat(line, capacity, kResultPrefix, request.user, methodName, request.address, request.objectPath);
  }
  if (verdict.answer == 200) {
    TextAppend(line, capacity, kAllowed);
  } else if (verdict.answer == 401) {
    TextAppend(line, capacity, kDeniedIn);
    if (verdict.decidedBy == AclKind::VirtualPath && severalObjects) {
      TextAppend(line, capacity, kVirtalPathDenial);
    } else {
      TextAppend(line, capacity, AccessKindTitle(verdict.decidedBy));
      TextAppend(line, capacity, ")");
    }
  } else {
    TextAppend(line, capacity, kDeniedNoFile);
  }
}

const char* AccessKindTitle(AclKind kind) { return kKindTitles[static_cast<int>(kind)]; }

// MapUrlToPath (with CheckUrlPath) over a table of virtual paths. The property that access
// control rests on: a mapped path never leaves the data directory or the directory of the
// virtual path it names, and no component of it names an access-control file.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "platform/text/text.h"
#include "server/core/url_mapping.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

ServerSettings& Settings() {
  static ServerSettings* settings = [] {
    auto* made = new ServerSettings{};
    SetDefaultServerSettings(made);
    made->virtualPathsPresent = true;
    TextAssign(made->virtualPaths[0].name, "~pub");
    TextAssign(made->virtualPaths[0].directory, "D:\\public");
    TextAssign(made->virtualPaths[1].name, "~deep");
    TextAssign(made->virtualPaths[1].directory, "C:\\sites\\deep\\root");
    TextAssign(made->virtualPaths[2].name, "~x");
    TextAssign(made->virtualPaths[2].directory, "/srv/linux path");
    return made;
  }();
  return *settings;
}

bool StartsWithNoCaseText(const std::string& text, const char* prefix) {
  return StartsWithNoCase(text.c_str(), prefix);
}

// Splits at "\" and "/" and checks each component (an empty one, from a doubled
// separator, names nothing).
void CheckComponents(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (component == "..") abort();
    if (StartsWithNoCaseText(component, "$KORAX$")) abort();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  url = url.substr(0, url.find('\0'));
  if (url.size() >= kRequestLineCapacity) url.resize(kRequestLineCapacity - 1);
  std::string working = url;
  MappedUrl mapped;
  std::memset(&mapped, 0x55, sizeof mapped);
  if (!MapUrlToPath(Settings(), working.data(), mapped)) return 0;

  // Every field is a terminated text within its capacity.
  if (strnlen(mapped.filePath, sizeof mapped.filePath) == sizeof mapped.filePath) abort();
  if (strnlen(mapped.extraPath, sizeof mapped.extraPath) == sizeof mapped.extraPath) abort();
  if (strnlen(mapped.query, sizeof mapped.query) == sizeof mapped.query) abort();
  if (strnlen(mapped.virtualPathName, sizeof mapped.virtualPathName) ==
      sizeof mapped.virtualPathName) {
    abort();
  }

  std::string path = mapped.filePath;
  std::string rest = path;
  if (mapped.virtualPathName[0] != '\0') {
    const VirtualPathEntry* entry = FindVirtualPath(&Settings(), mapped.virtualPathName);
    if (entry == nullptr) abort();
    std::string directory = entry->directory;
    if (path.compare(0, directory.size(), directory) != 0) abort();
    rest = path.substr(directory.size());
    if (!rest.empty() && rest[0] != '\\') abort();   // "~deep" must not reach "rootx"
    // Below the directory a doubled separator ("~deep/\a") names the same place.
    while (!rest.empty() && rest[0] == '\\') rest = rest.substr(1);
  }
  // Relative to the data directory (or to the virtual path's directory): never absolute,
  // never a drive.
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) abort();
  if (rest.find(':') != std::string::npos) abort();
  CheckComponents(rest);
  return 0;
}

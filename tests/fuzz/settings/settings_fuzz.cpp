// The settings loader over arbitrary registry contents below Parameters: any types, sizes
// and names. Whatever is stored, the record it fills is whole: every text ended within its
// capacity, every table ended inside its array, the time-outs within their bounds, and the
// lookups the server makes on it answer.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "tests/fuzz/support/registry_script.h"

namespace {

const std::vector<std::string> kKeys = {"", "", "", kSubkeyExtensionMapping,
                                        kSubkeyVirtualPathMap, kSubkeyMimeIconMap};
const std::vector<std::string> kValues = {
    kValueDirectory,       kValuePortNo,          kValueLoggingEnabled, kValueLogDirectory,
    kValueBrowsingEnabled, kValueDefaultMimeType, kValueDnsLookupEnabled,
    kValueDefaultFileName, kValueDefaultIcon,     kValueFolderIcon,     kValueProgramTimeout,
    "HTM",                 "(Default)",           "~pub",               "text/html",
    "image/*",             "x-default",           "x-directory",        "TXT",
    kValueProxyReceiveTimeout, kValueProxyDataConnectionTimeout};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)FuzzRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  ApplyRegistryScript(ReadRegistryScript(input, kKeys, kValues));

  static ServerSettings* settings = new ServerSettings{};
  LoadServerSettings(settings);
  CheckText(settings->dataDirectory);
  CheckText(settings->portText);
  CheckText(settings->logDirectory);
  CheckText(settings->defaultFileName);
  if (settings->programTimeoutSeconds < 1) abort();
  for (uint32_t seconds : {settings->proxy.receiveTimeout, settings->proxy.dataConnectionTimeout})
    if (seconds < 1 || seconds > kLongestProxyTimeout) abort();
  for (const ExtensionEntry& entry : settings->extensions) {
    CheckText(entry.extension);
    CheckText(entry.mimeType);
  }
  for (const IconEntry& entry : settings->icons) {
    CheckText(entry.mimeType);
    CheckText(entry.iconUrl);
  }
  for (const VirtualPathEntry& entry : settings->virtualPaths) {
    CheckText(entry.name);
    CheckText(entry.directory);
  }
  if (settings->extensions[kExtensionSlots - 1].extension[0] != '\0' ||
      settings->icons[kIconSlots - 1].mimeType[0] != '\0' ||
      settings->virtualPaths[kVirtualPathSlots - 1].name[0] != '\0') {
    abort();
  }
  for (const char* extension : {"HTM", "htm", "", "TXT", "(Default)"}) {
    int slot = MimeTypeForExtension(settings, extension);
    if (slot < 0 || slot >= kExtensionSlots) abort();
  }
  for (const char* type : {"text/html", "image/gif", "", "x-directory"}) {
    if (IconForMimeType(settings, type) == nullptr) abort();
  }
  for (const char* name : {"~pub", "~", "~PUB", ""}) (void)FindVirtualPath(settings, name);
  return 0;
}

// setup.inf of any content, read from the installation media as setup reads it and put on
// the copy list section by section. Beyond the sanitizers: the file read and the text
// parsed agree, a refused file names a line it has, and every file listed is installed as
// one name inside the target folder and comes from a relative path, as the copy uses the
// names (up to their first zero byte).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer/toolkit/toolkit.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr const char* kInfName = "setup.inf";
std::string gMedia;    // the media folder, ending in "/"
std::string gTarget;   // the folder installed into

bool OneName(const char* name) {
  return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
         strpbrk(name, "/\\:") == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gMedia = FuzzFolder("media") + "/";
  gTarget = FuzzFolder("installed");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<InfSection> sections;
  unsigned badLine = 0;
  uint32_t parsed = ParseInfText(text, &sections, &badLine);
  if (!WriteFuzzFile(gMedia + kInfName, text)) abort();
  bool opened = FOpenInf(gMedia.c_str(), kInfName);
  if (opened != (parsed == 0)) abort();
  if (parsed != 0) {
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
      size_t end = text.find('\n', at);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    if (badLine == 0 || badLine > lines) abort();
    return 0;
  }
  for (const InfSection& section : sections) {
    for (const InfFile& file : section.files) {
      if (!OneName(file.target.c_str())) abort();
      if (file.source.c_str()[0] == '\0' || file.source.c_str()[0] == '/') abort();
      if (file.optional && file.keep) abort();
    }
    // The section found by its name is the first of that name, whole.
    const InfSection* found = FindInfSection(section.name.c_str());
    if (found == nullptr) abort();
    ResetCopyList();
    if (!FAddSectionFilesToCopyList(section.name.c_str(), gMedia.c_str(), gTarget.c_str())) abort();
    if (CopyListSize() != found->files.size()) abort();
  }
  ResetCopyList();
  return 0;
}

// Help files of any content, through the help viewer's reader of one section by its
// context number. Beyond the sanitizers: the section read does not depend on whether the
// file's lines end in LF or in CR LF (for lines the reader takes whole), and a section
// found carries no comment line and no line of another section.
#include <cstdio>
#include <cstdlib>
#include <string>

// The section reader is internal to the viewer's file: the target is compiled with it.
#include "platform/ui/help_viewer.cpp"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

// Lines shorter than this are taken whole by the reader, with their line ends.
constexpr size_t kWholeLine = 1000;

struct Section {
  bool found = false;
  std::string title;
  std::string text;
};

Section Read(std::string bytes, uint32_t context) {
  Section section;
  FILE* file = fmemopen(bytes.data(), bytes.size() > 0 ? bytes.size() : 1, "r");
  if (file == nullptr) abort();
  if (bytes.empty()) (void)fgetc(file);   // an empty file: nothing to read
  section.found = ReadHelpSection(file, context, section.title, section.text);
  fclose(file);
  return section;
}

bool LinesFit(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start >= kWholeLine) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint32_t context = input.TakeByte();
  context |= uint32_t(input.TakeByte()) << 8;
  std::string file(input.TakeRest());
  Section section = Read(file, context);
  if (!section.found && (!section.title.empty() || !section.text.empty())) abort();
  if (file.find('\0') != std::string::npos || !LinesFit(file)) return 0;

  // Every line of the text is a line of the file that is neither a comment nor a header.
  size_t start = 0;
  while (section.found && start < section.text.size()) {
    size_t end = section.text.find('\n', start);
    if (end == std::string::npos) end = section.text.size();
    std::string line = section.text.substr(start, end - start);
    if (!line.empty() && (line[0] == '#' || line[0] == '@')) abort();
    start = end + 1;
  }

  std::string crlf;
  for (char c : file) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  Section again = Read(crlf, context);
  if (again.found != section.found || again.title != section.title || again.text != section.text) abort();
  return 0;
}

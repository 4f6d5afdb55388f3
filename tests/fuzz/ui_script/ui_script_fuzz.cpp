// Dialog scripts of any content, through the scripted backend's line reader (comments cut
// outside quotes, blanks trimmed) and its argument reader, the way the player splits each
// action. Beyond the sanitizers: a text quoted for the record and typed in a script line
// with a comment after it reads back as the same text, so that a script written from a
// record types exactly what the record shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The line reader is internal to the backend's file: the target is compiled with it.
#include "platform/ui/script_backend.cpp"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

// The quoted text is kept well inside the reader's line: each character quotes to two at most.
constexpr size_t kLongestQuotedText = 2000;
constexpr size_t kArgumentRoom = 8192;

// True when the record's quoting is one the script reads back: the quoted text holds no
// byte that the record writes as \xHH, which a script reads as it stands.
bool QuotesBack(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Splits an action as the player does: the verb, a control number where one follows, and
// the arguments one after another.
void SplitAction(const std::string& line) {
  if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.back() == ' ' ||
      line.back() == '\t' || line.find('\n') != std::string::npos) {
    abort();
  }
  std::string verb = line.substr(0, line.find_first_of(" \t"));
  const char* rest = line.c_str() + verb.size();
  char* end = nullptr;
  (void)strtoul(rest, &end, 10);
  char argument[kArgumentRoom];
  const char* at = rest;
  for (int arguments = 0; at != nullptr && arguments < 64; ++arguments) {
    const char* next = ReadScriptArgument(at, argument, sizeof argument);
    if (next != nullptr && (next <= at || next > line.c_str() + line.size())) abort();
    at = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::string text(input.TakeUntil('\0'));
  if (text.size() > kLongestQuotedText) text.resize(kLongestQuotedText);
  std::string script(input.TakeRest());
  bool checked = QuotesBack(text);
  if (checked) script += "\ntype 5 " + QuoteRecordText(text) + " # typed from the record\n";

  FILE* actions = fmemopen(script.data(), script.size() > 0 ? script.size() : 1, "r");
  if (actions == nullptr) abort();
  ScriptPlayer& player = Player();
  player.actions = actions;
  player.lineNumber = 0;
  std::string line, last;
  while (ReadActionLine(line)) {
    SplitAction(line);
    last = line;
  }
  player.actions = nullptr;
  fclose(actions);
  if (!checked) return 0;

  if (last.compare(0, 7, "type 5 ") != 0) abort();
  char argument[kArgumentRoom];
  const char* after = ReadScriptArgument(last.c_str() + 7, argument, sizeof argument);
  if (after == nullptr && !text.empty()) abort();
  if (after != nullptr && *after != '\0') abort();   // the comment is gone, nothing follows
  if (std::string(argument) != text.substr(0, text.find('\0'))) abort();
  return 0;
}

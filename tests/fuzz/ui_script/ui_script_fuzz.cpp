// Dialog scripts of any content, through the scripted backend's line reader (comments cut
// outside quotes, blanks trimmed) and its text reader, the way the player splits each
// action. Beyond the sanitizers: a text quoted for the record and typed in a script line
// with a comment after it reads back as the same text, so that a script written from a
// record types exactly what the record shows; and a text without quotes, comment marks or
// blanks at its ends, typed unquoted, reads back whole, blanks inside and all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// True when the text can be typed without quotes: one line, no quote or comment mark that
// would change how it reads, and no blank at either end, which the reader trims.
bool TypesUnquoted(const std::string& text) {
  if (text.empty() || IsBlank(text.front()) || IsBlank(text.back())) return false;
  for (unsigned char c : text) {
    if (c == '\n' || c == '\r' || c == '\0' || c == '"' || c == '#') return false;
  }
  return true;
}

// Splits an action as the player does: the verb, a control number where one follows, and
// the text that ends the line, which is read whole or refused.
void SplitAction(const std::string& line) {
  if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.back() == ' ' ||
      line.back() == '\t' || line.find('\n') != std::string::npos) {
    abort();
  }
  std::string verb = line.substr(0, line.find_first_of(" \t"));
  const char* rest = line.c_str() + verb.size();
  unsigned long number = 0;
  const char* afterNumber = ReadWholeNumber(rest, number);
  char argument[kArgumentRoom];
  for (const char* at : {rest, afterNumber}) {
    if (at == nullptr) continue;
    ScriptText read = ReadScriptText(at, argument, sizeof argument);
    if (read != ScriptText::Read && argument[0] != '\0') abort();
    if (read == ScriptText::Missing && *SkipBlanks(at) != '\0') abort();
    if (read == ScriptText::Read && strlen(argument) > strlen(at)) abort();
    // Unquoted, the text is the rest of the line from its first character on.
    if (read == ScriptText::Read && *SkipBlanks(at) != '"' && strcmp(argument, SkipBlanks(at)) != 0) abort();
  }
}

// The text that the line typed into control `id` reads, or abort when it is not that line.
std::string TypedText(const std::string& line, const char* id) {
  std::string start = std::string("type ") + id + " ";
  if (line.compare(0, start.size(), start) != 0) abort();
  char argument[kArgumentRoom];
  ScriptText read = ReadScriptText(line.c_str() + start.size(), argument, sizeof argument);
  if (read != ScriptText::Read && read != ScriptText::Missing) abort();
  return argument;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::string text(input.TakeUntil('\0'));
  if (text.size() > kLongestQuotedText) text.resize(kLongestQuotedText);
  std::string script(input.TakeRest());
  bool quoted = QuotesBack(text), unquoted = TypesUnquoted(text);
  if (quoted) script += "\ntype 5 " + QuoteRecordText(text) + " # typed from the record\n";
  if (unquoted) script += "\ntype 6 " + text + "\n";

  FILE* actions = fmemopen(script.data(), script.size() > 0 ? script.size() : 1, "r");
  if (actions == nullptr) abort();
  ScriptPlayer& player = Player();
  player.actions = actions;
  player.lineNumber = 0;
  std::string line;
  std::vector<std::string> lines;
  ActionLine read = ActionLine::Read;
  while ((read = ReadActionLine(line)) == ActionLine::Read) {
    SplitAction(line);
    lines.push_back(line);
  }
  player.actions = nullptr;
  fclose(actions);
  // A line longer than the reader holds stops the script before the typed lines.
  if (read == ActionLine::TooLong) return 0;

  std::string typed = text.substr(0, text.find('\0'));
  size_t typedLines = (quoted ? 1 : 0) + (unquoted ? 1 : 0);
  if (lines.size() < typedLines) abort();
  size_t from = lines.size() - typedLines;
  if (quoted && TypedText(lines[from++], "5") != typed) abort();
  if (unquoted && TypedText(lines[from], "6") != typed) abort();
  return 0;
}

// The export text of the registry and its import. The form follows the .reg files an NT
// administrator knows: a header line, "[HKEY_LOCAL_MACHINE\path]" per key, then
// "name"=kind:data per value ("@" is the default value), with escapes so that every
// byte, even of data that does not fit its type, comes back exactly:
//   "Port"=dword:00000050            a REG_DWORD of four bytes
//   "Root"=sz:"C:\\WWW"              REG_SZ / expand_sz: one terminator at the end, no other;
//   "List"=multi_sz:"a","b"          non-empty strings, each ended, then an empty one
//   "Bin"=hex:01,ff                  REG_BINARY
//   "Odd"=hex(1):41,42               any type and bytes (the type in hex)
// In quoted texts \\ and \" stand for themselves and \xHH for any byte below 0x20,
// 0x7F and above; in key lines %HH stands for such a byte and for "%", "[" and "]".
#include "platform/tools/ntctl/registry_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/tools/ntctl/ntctl_support.h"
#include "platform/tools/ntctl/registry_reading.h"
#include "platform/tools/ntctl/registry_text.h"

namespace {

constexpr const char* kExportHeader = "Wendrake Registry Export 1";
constexpr const char* kHiveName = "HKEY_LOCAL_MACHINE";
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kImportFileLimit = 256 * 1024 * 1024;   // an export of a whole registry fits many times

constexpr const char* kExportHelp =
    "usage: ntctl reg export [KEY]\n"
    "Prints KEY (default HKEY_LOCAL_MACHINE) and everything below it as text that\n"
    "ntctl reg import reads back exactly:\n"
    "  Wendrake Registry Export 1\n"
    "  [HKEY_LOCAL_MACHINE\\path]\n"
    "  \"Name\"=sz:\"text\"          also expand_sz:\"text\"; @ names the default value\n"
    "  \"Name\"=dword:00000050\n"
    "  \"Name\"=multi_sz:\"a\",\"b\"\n"
    "  \"Name\"=hex:01,ff          REG_BINARY; hex(N): any type N (in hex) and bytes\n"
    "In quotes \\\\, \\\" and \\xHH are escapes; in key lines %HH.\n";
constexpr const char* kImportHelp =
    "usage: ntctl reg import FILE\n"
    "Creates the keys and sets the values of an export (FILE \"-\" is standard input).\n"
    "Existing values are replaced, others kept; a malformed file changes nothing.\n"
    "Lines beginning with ; are comments.\n";

void AppendHexByte(std::string& text, unsigned char byte) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0xF];
}

bool IsPlainByte(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

std::string QuotedText(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char byte : text) {
    if (byte == '\\' || byte == '"') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
    } else if (IsPlainByte(byte)) {
      quoted += static_cast<char>(byte);
    } else {
      quoted += "\\x";
      AppendHexByte(quoted, byte);
    }
  }
  return quoted + "\"";
}

std::string EscapedKeyName(const std::string& name) {
  std::string escaped;
  for (unsigned char byte : name) {
    if (IsPlainByte(byte) && byte != '%' && byte != '[' && byte != ']') {
      escaped += static_cast<char>(byte);
    } else {
      escaped += '%';
      AppendHexByte(escaped, byte);
    }
  }
  return escaped;
}

std::string HexList(const std::string& data) {
  std::string text;
  for (size_t index = 0; index < data.size(); ++index) {
    if (index > 0) text += ',';
    AppendHexByte(text, static_cast<unsigned char>(data[index]));
  }
  return text;
}

// A string value in its own form: one terminator, at the very end.
bool IsPlainString(const std::string& data) {
  return !data.empty() && data.find('\0') == data.size() - 1;
}

// The strings of a REG_MULTI_SZ in its own form, or false when the bytes are not one.
bool SplitMultiString(const std::string& data, std::vector<std::string>* strings) {
  if (data.empty() || data.back() != '\0') return false;
  size_t start = 0;
  while (start < data.size() - 1) {
    size_t end = data.find('\0', start);
    if (end == start) return false;
    strings->push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return start == data.size() - 1;
}

std::string ValueDataText(uint32_t type, const std::string& data) {
  std::vector<std::string> strings;
  if ((type == kRegSz || type == kRegExpandSz) && IsPlainString(data)) {
    return std::string(type == kRegSz ? "sz:" : "expand_sz:") +
           QuotedText(data.substr(0, data.size() - 1));
  }
  if (type == kRegDword && data.size() == 4) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                     (static_cast<uint32_t>(bytes[3]) << 24);
    char text[16];
    TextAssignFormat(text, sizeof text, "dword:%08x", value);
    return text;
  }
  if (type == kRegMultiSz && SplitMultiString(data, &strings)) {
    std::string text = "multi_sz:";
    for (size_t index = 0; index < strings.size(); ++index) {
      if (index > 0) text += ',';
      text += QuotedText(strings[index]);
    }
    return text;
  }
  if (type == kRegBinary) return "hex:" + HexList(data);
  char prefix[24];
  TextAssignFormat(prefix, sizeof prefix, "hex(%x):", type);
  return prefix + HexList(data);
}

// Writes one key and then its subkeys, depth first, each in creation order.
uint32_t ExportKey(HKEY key, const std::string& path, FILE* output) {
  std::vector<std::string> subkeys;
  std::vector<RegistryValueCopy> values;
  uint32_t result = ReadKeyContents(key, &subkeys, &values);
  if (result != 0) return result;
  fprintf(output, "\n[%s]\n", path.c_str());
  for (const RegistryValueCopy& value : values) {
    std::string name = value.name.empty() ? "@" : QuotedText(value.name);
    fprintf(output, "%s=%s\n", name.c_str(), ValueDataText(value.type, value.data).c_str());
  }
  for (const std::string& subkey : subkeys) {
    HKEY child = nullptr;
    result = RegOpenKey(key, subkey.c_str(), kKeyRead, &child);
    // A subkey deleted by someone else since it was listed is simply no longer there.
    if (result == kErrorFileNotFound) continue;
    if (result != 0) return result;
    KeyCloser closer(child);
    result = ExportKey(child, path + "\\" + EscapedKeyName(subkey), output);
    if (result != 0) return result;
  }
  return 0;
}

// ---- Import ---------------------------------------------------------------------------

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

bool ReadHexByte(const char* at, char* byte) {
  int high = HexDigitValue(at[0]);
  int low = high < 0 ? -1 : HexDigitValue(at[1]);
  if (low < 0) return false;
  *byte = static_cast<char>(high * 16 + low);
  return true;
}

// Reads a quoted text at *at, leaving *at after the closing quote.
bool ReadQuotedText(const char** at, std::string* text) {
  const char* cursor = *at;
  if (*cursor++ != '"') return false;
  text->clear();
  while (*cursor != '"') {
    if (*cursor == '\0') return false;
    if (*cursor != '\\') {
      *text += *cursor++;
    } else if (cursor[1] == '\\' || cursor[1] == '"') {
      *text += cursor[1];
      cursor += 2;
    } else if (cursor[1] == 'x') {
      char byte = 0;
      if (!ReadHexByte(cursor + 2, &byte)) return false;
      *text += byte;
      cursor += 4;
    } else {
      return false;
    }
  }
  *at = cursor + 1;
  return true;
}

bool ReadHexList(const char* at, std::string* data) {
  data->clear();
  if (*at == '\0') return true;
  for (;;) {
    char byte = 0;
    if (!ReadHexByte(at, &byte)) return false;
    *data += byte;
    at += 2;
    if (*at == '\0') return true;
    if (*at++ != ',') return false;
  }
}

bool ReadMultiString(const char* at, std::string* data) {
  data->clear();
  std::string text;
  while (*at != '\0') {
    if (!data->empty() && *at++ != ',') return false;
    if (!ReadQuotedText(&at, &text) || text.empty()) return false;
    *data += text;
    *data += '\0';
  }
  *data += '\0';
  return true;
}

bool ReadHexNumber(const char** at, char end, uint32_t* value) {
  const char* cursor = *at;
  uint64_t number = 0;
  int digits = 0;
  for (; HexDigitValue(*cursor) >= 0; ++cursor, ++digits) {
    number = number * 16 + static_cast<uint64_t>(HexDigitValue(*cursor));
    if (number > 0xFFFFFFFFull) return false;
  }
  if (digits == 0 || *cursor != end) return false;
  *value = static_cast<uint32_t>(number);
  *at = cursor + 1;
  return true;
}

// Reads the part after "=" into the type and bytes of a value.
bool ReadValueData(const char* at, uint32_t* type, std::string* data) {
  if (strncmp(at, "sz:", 3) == 0 || strncmp(at, "expand_sz:", 10) == 0) {
    *type = at[0] == 's' ? kRegSz : kRegExpandSz;
    at += *type == kRegSz ? 3 : 10;
    if (!ReadQuotedText(&at, data) || *at != '\0') return false;
    *data += '\0';
    return true;
  }
  if (strncmp(at, "dword:", 6) == 0) {
    at += 6;
    uint32_t value = 0;
    if (!ReadHexNumber(&at, '\0', &value)) return false;
    *type = kRegDword;
    data->clear();
    for (int shift = 0; shift < 32; shift += 8) *data += static_cast<char>((value >> shift) & 0xFF);
    return true;
  }
  if (strncmp(at, "multi_sz:", 9) == 0) {
    *type = kRegMultiSz;
    return ReadMultiString(at + 9, data);
  }
  if (strncmp(at, "hex:", 4) == 0) {
    *type = kRegBinary;
    return ReadHexList(at + 4, data);
  }
  if (strncmp(at, "hex(", 4) == 0) {
    at += 4;
    if (!ReadHexNumber(&at, ')', type) || *at++ != ':') return false;
    return ReadHexList(at, data);
  }
  return false;
}

// Whether every key name of the path fits the registry, so that the checking pass refuses
// what the writing pass could not write.
bool KeyNamesFit(const std::string& path) {
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    size_t length = (end == std::string::npos ? path.size() : end) - start;
    if (length > kRegistryKeyNameLimit) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Reads "[HKEY_LOCAL_MACHINE\path]" into the path below the root.
bool ReadKeyLine(const char* line, std::string* path) {
  size_t length = strlen(line);
  if (length < 2 || line[length - 1] != ']') return false;
  std::string inside(line + 1, length - 2);
  const char* below = PathBelowLocalMachine(inside.c_str());
  if (below == nullptr) return false;
  path->clear();
  for (const char* at = below; *at != '\0';) {
    if (*at == '[' || *at == ']') return false;
    if (*at != '%') {
      *path += *at++;
      continue;
    }
    char byte = 0;
    if (!ReadHexByte(at + 1, &byte) || byte == '\0' || byte == '\\') return false;
    *path += byte;
    at += 3;
  }
  return true;
}

bool ReadValueLine(const char* line, std::string* name, uint32_t* type, std::string* data) {
  const char* at = line;
  if (*at == '@') {
    name->clear();
    ++at;
  } else if (!ReadQuotedText(&at, name) || name->empty()) {
    return false;
  }
  if (*at++ != '=') return false;
  return ReadValueData(at, type, data);
}

// What an import carries from one line to the next.
struct ImportState {
  bool apply;         // false on the checking pass, true on the pass that writes
  bool sawHeader;
  HKEY key;           // the key of the last key line (open only when applying)
  bool hasKey;
  std::string keyPath;
};

void CloseImportKey(ImportState& state) {
  if (state.key != nullptr) (void)RegCloseKey(state.key);
  state.key = nullptr;
}

// Handles one line; on failure returns false with the reason (or the registry's code).
bool ImportLine(ImportState& state, const char* line, std::string* problem, uint32_t* code) {
  if (line[0] == '\0' || line[0] == ';') return true;
  if (!state.sawHeader) {
    state.sawHeader = strcmp(line, kExportHeader) == 0;
    if (!state.sawHeader) *problem = "not a registry export (its first line must be \"" +
                                     std::string(kExportHeader) + "\")";
    return state.sawHeader;
  }
  if (line[0] == '[') {
    if (!ReadKeyLine(line, &state.keyPath)) {
      *problem = "malformed key line";
      return false;
    }
    if (!KeyNamesFit(state.keyPath)) {
      *problem = "a key name longer than 255 characters";
      return false;
    }
    state.hasKey = true;
    if (!state.apply) return true;
    CloseImportKey(state);
    *code = RegCreateKey(kLocalMachine, state.keyPath.c_str(), &state.key);
    return *code == 0;
  }
  std::string name;
  uint32_t type = 0;
  std::string data;
  // A name is a C text: a zero byte in it would store the value under a shorter name.
  if (!ReadValueLine(line, &name, &type, &data) || name.find('\0') != std::string::npos) {
    *problem = "malformed value line";
    return false;
  }
  if (name.size() > kRegistryValueNameLimit) {
    *problem = "a value name longer than 16383 characters";
    return false;
  }
  if (!state.hasKey) {
    *problem = "a value before the first key line";
    return false;
  }
  if (!state.apply) return true;
  *code = RegSetValue(state.key, name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
  return *code == 0;
}

// Runs one pass over the text; prints the failure line itself.
bool ImportPass(const char* fileName, const std::string& text, bool apply) {
  ImportState state = {apply, false, nullptr, false, {}};
  size_t start = 0;
  bool succeeded = true;
  for (size_t lineNumber = 1; start < text.size() && succeeded; ++lineNumber) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Lines may have been carried through Windows; trailing blanks never belong to data.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    std::string problem;
    uint32_t code = 0;
    if (!ImportLine(state, line.c_str(), &problem, &code)) {
      char where[64];
      TextAssignFormat(where, sizeof where, ":%zu", lineNumber);
      std::string what = std::string(fileName) + where;
      if (code != 0) {
        PrintCodeFailure(what.c_str(), code);
      } else {
        PrintFailure("%s: %s", what.c_str(), problem.c_str());
      }
      succeeded = false;
    }
    start = end + 1;
  }
  CloseImportKey(state);
  if (succeeded && !state.sawHeader) {
    PrintFailure("%s: not a registry export (it is empty)", fileName);
    return false;
  }
  return succeeded;
}

bool ReadImportFile(const char* fileName, std::string* text) {
  FILE* input = strcmp(fileName, "-") == 0 ? stdin : fopen(fileName, "rb");
  if (input == nullptr) {
    PrintCodeFailure(fileName, ErrorFromErrno(errno));
    return false;
  }
  char chunk[64 * 1024];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, input)) > 0 && text->size() <= kImportFileLimit) {
    text->append(chunk, got);
  }
  bool failed = ferror(input) != 0;
  if (input != stdin) fclose(input);
  if (failed) PrintFailure("%s: cannot be read", fileName);
  if (!failed && text->size() > kImportFileLimit) {
    PrintFailure("%s: too large for a registry export", fileName);
    failed = true;
  }
  return !failed;
}

}  // namespace

int RunRegistryExport(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return PrintHelp(kExportHelp);
  if (argc > 1) return PrintFailure("reg export takes at most KEY (see ntctl reg export --help)");
  const char* keyText = argc == 1 ? argv[0] : kHiveName;
  HKEY key = nullptr;
  if (!OpenCommandLineKey(keyText, false, &key)) return 1;
  KeyCloser closer(key);
  // Key lines carry the names as the command line wrote them; names compare without
  // regard to case, so an import finds the same keys.
  std::string path = kHiveName;
  const char* below = PathBelowLocalMachine(keyText);
  for (const char* at = below; *at != '\0';) {
    while (*at == '\\') ++at;
    const char* end = strchr(at, '\\');
    size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
    if (length != 0) path += "\\" + EscapedKeyName(std::string(at, length));
    at += length;
  }
  printf("%s\n", kExportHeader);
  uint32_t result = ExportKey(key, path, stdout);
  if (result != 0) return PrintCodeFailure(keyText, result);
  return fflush(stdout) == 0 ? 0 : PrintFailure("standard output cannot be written");
}

int RunRegistryImport(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return PrintHelp(kImportHelp);
  if (argc != 1) return PrintFailure("reg import takes FILE (see ntctl reg import --help)");
  std::string text;
  if (!ReadImportFile(argv[0], &text)) return 1;
  if (!ImportPass(argv[0], text, false)) return 1;
  return ImportPass(argv[0], text, true) ? 0 : 1;
}

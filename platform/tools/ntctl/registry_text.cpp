// Registry keys, types and data as ntctl shows them and as `reg set` takes them.
#include "platform/tools/ntctl/registry_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Neither spelling is a prefix of the other, so their order does not affect which one
// PathBelowLocalMachine matches.
constexpr const char* kHiveNames[] = {"HKEY_LOCAL_MACHINE", "HKLM"};

struct RegistryTypeEntry {
  uint32_t type;
  const char* name;
};
// Both lookup directions walk this one table. A type added here gains its name both ways, but its
// data is still shown and parsed as hex until FormatValueData and BuildValueData get a case for
// it.
constexpr RegistryTypeEntry kRegistryTypes[] = {
    {kRegNone, "REG_NONE"},     {kRegSz, "REG_SZ"},       {kRegExpandSz, "REG_EXPAND_SZ"},
    {kRegBinary, "REG_BINARY"}, {kRegDword, "REG_DWORD"}, {kRegMultiSz, "REG_MULTI_SZ"},
};
constexpr char kHexDigits[] = "0123456789abcdef";

// Returns -1 for a character that is no hex digit, including the terminating zero; ParseHexText
// relies on that to stop at the end of its text.
int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// The text of a string value: up to the first terminator, or all bytes when it has none.
std::string TextUpToTerminator(const std::string& data) {
  size_t end = data.find('\0');
  return end == std::string::npos ? data : data.substr(0, end);
}

// Reads the bytes in little-endian order: 01 02 00 00 gives 513. The caller must have checked that
// there are four bytes. The unsigned view prevents sign extension, and the cast keeps a high top
// byte from being shifted into an int's sign bit.
uint32_t DwordOf(const std::string& data) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The strings of a REG_MULTI_SZ, ending at the first empty one or the end of the data.
std::string JoinMultiStrings(const std::string& data, const char* separator) {
  std::string joined;
  size_t start = 0;
  bool first = true;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    // An unterminated last string runs to the end of the data; start then lands past the size and
    // ends the loop.
    if (end == std::string::npos) end = data.size();
    // For the bytes "a", 0, "b", 0, 0 the loop takes "a" and "b", then finds a terminator at start
    // itself, which is the list's end.
    if (end == start) break;
    if (!first) joined += separator;
    joined.append(data, start, end - start);
    first = false;
    start = end + 1;
  }
  return joined;
}

std::string EscapeControls(const std::string& text) {
  std::string escaped;
  for (unsigned char byte : text) {
    // Bytes from 0x80 up pass through unchanged, so multi-byte characters stay whole; a line feed
    // becomes \x0a.
    if (byte < 0x20 || byte == 0x7F) {
      escaped += "\\x";
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0xF];
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  return escaped;
}

bool ParseDword(const char* text, uint32_t* value) {
  // strtoull would accept a sign and wrap a negative number, so a leading sign is refused here.
  if (text[0] == '\0' || text[0] == '-' || text[0] == '+') return false;
  bool isHex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // A bare "0x" would leave strtoull an empty text, which ends at its terminator and would pass as
  // zero.
  if (isHex && text[2] == '\0') return false;
  errno = 0;
  char* end = nullptr;
  // The base is explicit, so a leading zero does not mean octal: "010" is ten.
  unsigned long long number = strtoull(isHex ? text + 2 : text, &end, isHex ? 16 : 10);
  if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

const char* PathBelowLocalMachine(const char* key) {
  for (const char* hive : kHiveNames) {
    // After a match the next character must be the end or a backslash, so "HKLMX" names no hive.
    // The result points into `key` and is valid only as long as it is.
    if (!StartsWithNoCase(key, hive)) continue;
    const char* rest = key + strlen(hive);
    if (*rest == '\0') return rest;
    if (*rest == '\\') return rest + 1;
  }
  return nullptr;
}

const char* RegistryTypeName(uint32_t type) {
  for (const RegistryTypeEntry& entry : kRegistryTypes) {
    if (entry.type == type) return entry.name;
  }
  return nullptr;
}

bool RegistryTypeFromName(const char* name, uint32_t* type) {
  for (const RegistryTypeEntry& entry : kRegistryTypes) {
    if (EqualsNoCase(entry.name, name)) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

std::string RegistryTypeText(uint32_t type) {
  const char* name = RegistryTypeName(type);
  return name != nullptr ? name : std::to_string(type);
}

std::string FormatValueData(uint32_t type, const std::string& data) {
  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      return TextUpToTerminator(data);
    case kRegDword:
      // DwordOf reads four bytes unchecked, so data of another size is shown as hex instead.
      if (data.size() == 4) return std::to_string(DwordOf(data));
      return HexText(data);
    case kRegMultiSz:
      return JoinMultiStrings(data, "\n");
    default:
      return HexText(data);
  }
}

std::string FormatValueDataOneLine(uint32_t type, const std::string& data) {
  // The separator here is a printable backslash and zero, not a zero byte, so EscapeControls
  // leaves it alone while escaping controls inside the strings.
  if (type == kRegMultiSz) return EscapeControls(JoinMultiStrings(data, "\\0"));
  return EscapeControls(FormatValueData(type, data));
}

std::string HexText(const std::string& data) {
  std::string text;
  text.reserve(data.size() * 2);
  for (unsigned char byte : data) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xF];
  }
  return text;
}

// Appends to *data without clearing it, which lets BuildValueData collect several words. Bytes
// read before a malformed one stay there on failure.
bool ParseHexText(const char* text, std::string* data) {
  for (const char* at = text; *at != '\0';) {
    if (*at == ',' || *at == ':' || *at == ' ') {
      ++at;
      continue;
    }
    int high = HexDigitValue(at[0]);
    // The second character is read only after a valid first digit, so the scan cannot step over
    // the terminator. "abc" yields the byte ab, then fails on the lone c.
    int low = high < 0 ? -1 : HexDigitValue(at[1]);
    if (low < 0) return false;
    *data += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return true;
}

bool BuildValueData(uint32_t type, int wordCount, char** words, std::string* data,
                    std::string* problem) {
  data->clear();
  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      if (wordCount > 1) {
        *problem = "a string value takes one DATA word (quote it when it holds spaces)";
        return false;
      }
      // With no word the value is the empty string, stored as its terminator alone.
      if (wordCount == 1) *data = words[0];
      *data += '\0';
      return true;
    case kRegDword: {
      uint32_t value = 0;
      if (wordCount != 1 || !ParseDword(words[0], &value)) {
        *problem = "REG_DWORD takes one number, in decimal or 0x-hex, up to 4294967295";
        return false;
      }
      // Lowest byte first, the inverse of DwordOf: 513 is stored as 01 02 00 00.
      for (int shift = 0; shift < 32; shift += 8) *data += static_cast<char>((value >> shift) & 0xFF);
      return true;
    }
    case kRegMultiSz:
      // Each string is ended by its terminator and the list by an empty string, so an
      // empty list is that one terminator; an empty string inside would end the list early.
      for (int index = 0; index < wordCount; ++index) {
        if (words[index][0] == '\0') {
          *problem = "REG_MULTI_SZ strings cannot be empty";
          return false;
        }
        *data += words[index];
        *data += '\0';
      }
      *data += '\0';
      return true;
    default:
      for (int index = 0; index < wordCount; ++index) {
        // Each word is parsed by itself, so the two digits of a byte cannot be split across words.
        if (!ParseHexText(words[index], data)) {
          *problem = "REG_BINARY takes hex digits, two to a byte";
          return false;
        }
      }
      return true;
  }
}

// How ntctl writes and reads registry things as text: the "HKLM\..." key form, type
// names, the data of a value for display, and the data words of `reg set`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The path below HKEY_LOCAL_MACHINE that `key` names ("HKLM\a\b" or
// "HKEY_LOCAL_MACHINE\a\b", any letter case; "HKLM" alone names the root, ""), or
// nullptr when `key` does not begin with either hive name.
const char* PathBelowLocalMachine(const char* key);

// The name of a value type ("REG_SZ" ...), nullptr for a number without a name.
const char* RegistryTypeName(uint32_t type);
// The type a name stands for (any letter case); false when there is no such name.
bool RegistryTypeFromName(const char* name, uint32_t* type);
// The type name, or the number in decimal for a type without a name.
std::string RegistryTypeText(uint32_t type);

// Data as `reg get` prints it (without the final line feed): REG_SZ and REG_EXPAND_SZ as
// text up to the terminator, REG_DWORD in decimal, REG_MULTI_SZ one string per line,
// everything else (REG_BINARY, any data that does not fit its type) as lower-case hex.
std::string FormatValueData(uint32_t type, const std::string& data);

// The same on one line for `reg list`: strings of a REG_MULTI_SZ joined by "\0", and
// control characters as \xHH, so that each value stays on its own line.
std::string FormatValueDataOneLine(uint32_t type, const std::string& data);

// Bytes as lower-case hex, two digits each, no separators.
std::string HexText(const std::string& data);
// Reads hex digits, two to a byte, allowing ",", ":" and spaces between bytes. Returns
// false for anything else or an odd digit.
bool ParseHexText(const char* text, std::string* data);

// Builds the stored bytes for `reg set` from its DATA words. Returns false with a
// one-line reason in *problem when the words do not suit the type.
bool BuildValueData(uint32_t type, int wordCount, char** words, std::string* data,
                    std::string* problem);

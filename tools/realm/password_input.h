// Reading a password for the realm tool: from the terminal without echo, or as one line
// of standard input for scripts. Passwords never come from the command line.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for a password: anything longer than the longest one that can match is refused,
// and reading stops counting there.
constexpr size_t kPasswordInputCapacity = 256;

enum class PasswordSource { Terminal, StandardInput };

// Reads one password into buffer (capacity bytes). From the terminal it asks with prompt
// (and, when confirm is set, asks a second time; the two must match). From standard input
// it takes one line without its line feed. Returns 0, or fills error (one line, bounded)
// and returns non-zero: no terminal, end of input, the two entries differ, or a line too
// long for the buffer. The caller wipes the buffer after use.
[[nodiscard]] uint32_t ReadPassword(PasswordSource source, bool confirm, char* buffer,
                                    size_t capacity, char* error, size_t errorCapacity);

// Overwrites a password buffer so that no copy of it outlives its use.
void WipePassword(char* buffer, size_t capacity);

// Password entry for the realm tool: the terminal with echo switched off (restored on
// every path), or one line of standard input.
#include "tools/realm/password_input.h"

#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "platform/text/text.h"

namespace {

constexpr const char* kPromptFirst = "Password: ";
constexpr const char* kPromptAgain = "Verify password: ";
constexpr const char* kNoTerminal = "no terminal to ask for the password (use --password-stdin)";
constexpr const char* kNoInput = "no password given (end of input)";
constexpr const char* kTooLong = "password line too long";
constexpr const char* kMismatch = "the two passwords differ";
constexpr uint32_t kFailed = 1;

// One line from the stream without its line end (LF, or CR LF from a file written on
// Windows). 0, or kFailed with the reason.
uint32_t ReadLine(FILE* stream, char* buffer, size_t capacity, const char** reason) {
  size_t length = 0;
  bool any = false;
  bool overflow = false;
  for (int c; (c = fgetc(stream)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (length + 1 < capacity)
      buffer[length++] = static_cast<char>(c);
    else
      overflow = true;
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  buffer[length] = '\0';
  if (!any) {
    *reason = kNoInput;
    return kFailed;
  }
  if (overflow) {
    *reason = kTooLong;
    return kFailed;
  }
  return 0;
}

// Asks on the terminal with echo off, restoring the terminal's settings afterwards.
uint32_t AskTerminal(const char* prompt, char* buffer, size_t capacity, const char** reason) {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    *reason = kNoTerminal;
    return kFailed;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  fputs(prompt, stderr);
  fflush(stderr);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  uint32_t result = ReadLine(stdin, buffer, capacity, reason);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  fputc('\n', stderr);
  return result;
}

}  // namespace

void WipePassword(char* buffer, size_t capacity) {
  volatile char* wipe = buffer;
  for (size_t i = 0; i < capacity; ++i) wipe[i] = 0;
}

uint32_t ReadPassword(PasswordSource source, bool confirm, char* buffer, size_t capacity,
                      char* error, size_t errorCapacity) {
  const char* reason = nullptr;
  uint32_t result = 0;
  if (source == PasswordSource::StandardInput) {
    result = ReadLine(stdin, buffer, capacity, &reason);
  } else if (!isatty(STDIN_FILENO)) {
    reason = kNoTerminal;
    result = kFailed;
  } else {
    result = AskTerminal(kPromptFirst, buffer, capacity, &reason);
    if (result == 0 && confirm) {
      char again[kPasswordInputCapacity];
      result = AskTerminal(kPromptAgain, again, sizeof again, &reason);
      if (result == 0 && strcmp(buffer, again) != 0) {
        reason = kMismatch;
        result = kFailed;
      }
      WipePassword(again, sizeof again);
    }
  }
  if (result != 0) {
    WipePassword(buffer, capacity);
    TextAssign(error, errorCapacity, reason);
  }
  return result;
}

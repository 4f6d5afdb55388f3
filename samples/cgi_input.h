// What the sample CGI programs share: reading the request as a CGI program receives it
// (the body's length, the body itself read unbuffered from standard input) and decoding
// form fields. Like the programs, it uses the C library alone.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <unistd.h>

// At most this many bytes of a request body or a query are used; one more for the
// terminator that the field splitting relies on.
constexpr size_t kInputLimit = 4095;
constexpr size_t kInputCapacity = kInputLimit + 1;

constexpr const char* kFormEncoding = "application/x-www-form-urlencoded";

// Compares ASCII texts with the letters folded to lower case, every other byte as
// itself (unsigned); <0, 0 or >0 as the left text sorts before, with or after the right.
inline int CompareNoCaseAscii(const char* left, const char* right) {
  for (;; ++left, ++right) {
    unsigned char a = static_cast<unsigned char>(*left), b = static_cast<unsigned char>(*right);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b || a == '\0') return a - b;
  }
}

// The value of one hexadecimal digit, or -1 when the byte is none.
inline int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Decodes URL escapes in place: "%" and two hexadecimal digits become that byte, a "%"
// not so followed is dropped, and "+" stays a plus sign. Decoding only shrinks the text,
// so it cannot overrun.
inline void UrlDecodeInPlace(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0';) {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    const int high = HexDigitValue(in[1]);
    const int low = high < 0 ? -1 : HexDigitValue(in[2]);
    if (low < 0) {
      ++in;
      continue;
    }
    *out++ = static_cast<char>(high * 16 + low);
    in += 3;
  }
  *out = '\0';
}

// The decimal value of CONTENT_LENGTH, capped at the input limit; 0 when it is missing
// or does not begin with a digit after spaces.
inline size_t ContentLength() {
  const char* text = getenv("CONTENT_LENGTH");
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  size_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<size_t>(*text - '0');
    if (value > kInputLimit) return kInputLimit;
  }
  return value;
}

// Reads up to `wanted` bytes of the request body from standard input without buffering,
// so nothing past the body is taken, stopping early at end of input or on a read
// failure. Returns the number read; `buffer` holds that many bytes and a terminator.
inline size_t ReadRequestBody(char* buffer, size_t wanted) {
  size_t got = 0;
  while (got < wanted) {
    const ssize_t piece = read(STDIN_FILENO, buffer + got, wanted - got);
    if (piece < 0 && errno == EINTR) continue;
    if (piece <= 0) break;
    got += static_cast<size_t>(piece);
  }
  buffer[got] = '\0';
  return got;
}

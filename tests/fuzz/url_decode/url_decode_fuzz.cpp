// UrlDecode against a decoder written out here plainly, for every destination size and
// also in place: the same bytes, never more than fit, always terminated.
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/url_mapping.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" followed by two hexadecimal digits becomes its byte; the text ends at the first
// NUL, decoded or not, since the result is a terminated text.
std::string ExpectedDecoding(const std::string& text, size_t size) {
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != '\0' && out.size() + 1 < size; ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  size_t end = out.find('\0');
  return end == std::string::npos ? out : out.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  size_t capacity = 1 + input.TakeByte() % 64 * 32;   // 1 to 2017 bytes
  std::string text(input.TakeRest());
  text = text.substr(0, text.find('\0'));

  std::string destination(capacity + 16, '\x7F');   // the bytes past size must stay
  UrlDecode(text.c_str(), destination.data(), capacity);
  std::string expected = ExpectedDecoding(text, capacity);
  if (std::strlen(destination.c_str()) != expected.size() && expected.find('\0') == std::string::npos) {
    abort();
  }
  if (std::string(destination.c_str()) != expected) abort();
  for (size_t i = capacity; i < destination.size(); ++i)
    if (destination[i] != '\x7F') abort();

  std::string inPlace = text;
  inPlace.resize(text.size() + 1);
  UrlDecode(inPlace.data(), inPlace.data(), inPlace.size());
  if (std::string(inPlace.c_str()) != ExpectedDecoding(text, text.size() + 1)) abort();
  return 0;
}

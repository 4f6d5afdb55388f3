// The proxy's absolute URLs and URL masks: the URL of a request line split into scheme,
// host, port and path, and the mask lists of the exclusion and cache settings built from a
// multi-string of any bytes. A split URL's parts, put together again, split to the same
// parts; every mask of a list that builds is itself a split URL and matches the URL it
// was written from.
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/proxy/url_mask.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr size_t kUrlLimit = 4096;   // well above a request line's URL

// Puts the parts back together in the form ParseAbsoluteUrl reads.
std::string JoinUrl(const AbsoluteUrl& url) {
  std::string text = std::string(url.scheme) + "://" + url.host;
  if (url.port != kNoUrlPort) text += ":" + std::to_string(url.port);
  return text + url.path;
}

bool SameParts(const AbsoluteUrl& a, const AbsoluteUrl& b) {
  return std::strcmp(a.scheme, b.scheme) == 0 && std::strcmp(a.host, b.host) == 0 &&
         a.port == b.port && std::strcmp(a.path, b.path) == 0;
}

// Every field is a terminated text within its capacity and the path lies in the text.
void CheckParts(const AbsoluteUrl& url, const char* text) {
  if (strnlen(url.scheme, sizeof url.scheme) == sizeof url.scheme) abort();
  if (strnlen(url.host, sizeof url.host) == sizeof url.host) abort();
  if (url.path < text || url.path > text + std::strlen(text)) abort();
  if (url.port < kNoUrlPort) abort();
}

void CheckUrl(const std::string& text) {
  AbsoluteUrl url;
  std::memset(&url, 0x55, sizeof url);
  if (!ParseAbsoluteUrl(text.c_str(), &url)) return;
  CheckParts(url, text.c_str());
  // A scheme cut to its field, or a port of more digits than it keeps, does not come back
  // as written; the parts as kept must. The path starts at the first non-digit after a
  // port.
  const std::string joined = JoinUrl(url);
  AbsoluteUrl again;
  std::memset(&again, 0x55, sizeof again);
  if (url.path[0] >= '0' && url.path[0] <= '9' && url.port != kNoUrlPort) abort();
  if (!ParseAbsoluteUrl(joined.c_str(), &again)) abort();
  if (!SameParts(url, again)) abort();
  // A URL matches a mask list made of itself: a part "P*S" matches its own text too.
  std::string strings = text;
  strings.push_back('\0');
  strings.push_back('\0');
  UrlMaskList list{};
  if (UrlMaskListParse(strings.data(), strings.size(), &list) != 0) abort();
  if (list.count != 1) abort();
  if (UrlMaskListMatch(&list, &url) != 0) abort();
  UrlMaskListFree(&list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t mode = input.TakeByte();
  std::string bytes(input.TakeRest());
  if (bytes.size() > kUrlLimit) bytes.resize(kUrlLimit);
  if ((mode & 1) == 0) {
    // One URL as a request line holds it: up to the first zero.
    CheckUrl(bytes.substr(0, bytes.find('\0')));
    return 0;
  }
  // A multi-string of masks, then URLs to match, after a second zero.
  UrlMaskList list{};
  std::memset(&list, 0x55, sizeof list);
  const uint32_t code = UrlMaskListParse(bytes.data(), bytes.size(), &list);
  if (code != 0) {
    if (list.count != 0 || list.masks != nullptr) abort();
    return 0;
  }
  for (size_t i = 0; i < list.count; ++i) {
    const UrlMask& mask = list.masks[i];
    CheckParts(mask.parts, mask.text);
    // Every mask matches the URL it was written as (a mask before it may match first).
    const int match = UrlMaskListMatch(&list, &mask.parts);
    if (match < 0 || static_cast<size_t>(match) > i) abort();
    CheckUrl(mask.text);
  }
  UrlMaskListFree(&list);
  if (list.count != 0 || list.masks != nullptr) abort();
  return 0;
}

// Splitting absolute URLs and matching them against the URL masks of the settings.
#include "server/proxy/url_mask.h"

#include <cstring>
#include <new>

#include "platform/text/text.h"

bool ParseAbsoluteUrl(const char* text, AbsoluteUrl* url) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  TextAssignCounted(url->scheme, sizeof url->scheme, text, static_cast<size_t>(colon - text));
  if (colon[1] != '/' || colon[2] != '/') return false;
  const char* host = colon + 3;
  size_t hostLength = std::strcspn(host, "/:");
  // A host that fills its field ends there, and what follows must be its delimiter.
  if (hostLength > kUrlHostCapacity - 1) return false;
  TextAssignCounted(url->host, sizeof url->host, host, hostLength);
  const char* after = host + hostLength;
  if (*after == '/') {
    url->port = kNoUrlPort;
    url->path = after;
    return true;
  }
  if (*after != ':') return false;
  const char* digit = after + 1;
  int64_t port = 0;
  while (*digit >= '0' && *digit <= '9') {
    // The port of a URL is a 16-bit number; more digits only keep it out of range.
    if (port < 0x7FFFFFFF / 10) port = port * 10 + (*digit - '0');
    ++digit;
  }
  url->port = static_cast<int32_t>(port);
  url->path = digit;
  return true;
}

namespace {

// The strings of a multi-string, walked without reading past its bytes.
size_t NextString(const char* strings, size_t length, size_t offset, size_t* stringLength) {
  size_t end = offset;
  while (end < length && strings[end] != '\0') ++end;
  *stringLength = end - offset;
  return end + 1;
}

}  // namespace

uint32_t UrlMaskListParse(const char* strings, size_t length, UrlMaskList* list) {
  list->masks = nullptr;
  list->count = 0;
  size_t count = 0;
  for (size_t offset = 0, size = 0; offset < length; ) {
    offset = NextString(strings, length, offset, &size);
    if (size == 0) break;
    ++count;
  }
  if (count == 0) return 0;
  UrlMask* masks = new (std::nothrow) UrlMask[count]{};
  if (masks == nullptr) return kErrorNotEnoughMemory;
  UrlMaskList built{masks, 0};
  size_t offset = 0;
  for (size_t index = 0; index < count; ++index) {
    size_t size = 0;
    const size_t start = offset;
    offset = NextString(strings, length, offset, &size);
    char* copy = new (std::nothrow) char[size + 1];
    if (copy == nullptr) {
      UrlMaskListFree(&built);
      return kErrorNotEnoughMemory;
    }
    std::memcpy(copy, strings + start, size);
    copy[size] = '\0';
    masks[index].text = copy;
    built.count = index + 1;
    if (!ParseAbsoluteUrl(copy, &masks[index].parts)) {
      UrlMaskListFree(&built);
      return kErrorInvalidData;
    }
  }
  *list = built;
  return 0;
}

void UrlMaskListFree(UrlMaskList* list) {
  for (size_t index = 0; index < list->count; ++index) delete[] list->masks[index].text;
  delete[] list->masks;
  list->masks = nullptr;
  list->count = 0;
}

bool UrlMaskPartMatches(const char* maskPart, const char* urlPart) {
  const char* star = std::strchr(maskPart, '*');
  const size_t urlLength = std::strlen(urlPart);
  if (star == nullptr) {
    const size_t maskLength = std::strlen(maskPart);
    return urlLength >= maskLength && std::memcmp(urlPart, maskPart, maskLength) == 0;
  }
  const size_t prefixLength = static_cast<size_t>(star - maskPart);
  const char* suffix = star + 1;
  const size_t suffixLength = std::strlen(suffix);
  // Prefix and suffix are tested on their own, so they may overlap in the URL part.
  if (urlLength < prefixLength || urlLength < suffixLength) return false;
  return std::memcmp(urlPart, maskPart, prefixLength) == 0 &&
         std::memcmp(urlPart + urlLength - suffixLength, suffix, suffixLength) == 0;
}

int UrlMaskListMatch(const UrlMaskList* list, const AbsoluteUrl* url) {
  for (size_t index = 0; index < list->count; ++index) {
    const AbsoluteUrl& mask = list->masks[index].parts;
    if (UrlMaskPartMatches(mask.scheme, url->scheme) && UrlMaskPartMatches(mask.host, url->host) &&
        UrlMaskPartMatches(mask.path, url->path)) {
      return static_cast<int>(index);
    }
  }
  return -1;
}

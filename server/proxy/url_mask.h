// Absolute URLs as the proxy splits them, and URL masks: the pattern lists of the proxy
// and cache settings (one "*" at most in scheme, host and path) and their matching.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Capacities (terminator included) ---------------------------------------------------
constexpr size_t kUrlSchemeCapacity = 64;   // a scheme of up to 63 characters
constexpr size_t kUrlHostCapacity = 128;    // a host of up to 127 characters
constexpr int32_t kNoUrlPort = -1;          // the URL names no port

// The parts of an absolute URL. The path points into the text that was split (it is not
// copied), so the text must outlive the record.
struct AbsoluteUrl {
  char scheme[kUrlSchemeCapacity];
  char host[kUrlHostCapacity];
  int32_t port;          // kNoUrlPort when the URL gives none
  const char* path;      // from the "/" after the host or the first non-digit after the
                         // port; includes any query; not decoded
};

// Splits scheme "://" host [":" digits] path. The scheme is cut to 63 characters; a host
// longer than 127 characters makes the URL invalid, as does any character after the host
// other than "/" or ":" (so a URL that ends right after its host is invalid). ":" with no
// digits gives port 0. Returns true with *url filled, false for an invalid URL.
[[nodiscard]] bool ParseAbsoluteUrl(const char* text, AbsoluteUrl* url);

// One mask: its own copy of the text and its parts (the path points into that copy).
struct UrlMask {
  char* text;
  AbsoluteUrl parts;
};

// The masks of one setting, in the order stored. Built at start-up, read-only afterwards.
struct UrlMaskList {
  UrlMask* masks;
  size_t count;
};

// Builds a list from a multi-string (`length` bytes of zero-ended strings, ended by an
// empty string or by the end of the bytes). An empty multi-string gives an empty list.
// Returns 0, kErrorInvalidData (13) when a mask is not an absolute URL, or
// kErrorNotEnoughMemory (8); on failure the list is empty. Free with UrlMaskListFree.
[[nodiscard]] uint32_t UrlMaskListParse(const char* strings, size_t length, UrlMaskList* list);

// Frees what UrlMaskListParse allocated and leaves the list empty.
void UrlMaskListFree(UrlMaskList* list);

// The index of the first mask whose scheme, host and path each match the URL's (byte for
// byte, case-sensitive; a part "P*S" matches a text that begins with P and ends with S,
// the two may overlap; a part without "*" matches every text that begins with it), or -1.
// The mask's port is never compared.
[[nodiscard]] int UrlMaskListMatch(const UrlMaskList* list, const AbsoluteUrl* url);

// Whether one mask part matches one URL part, by the rule above.
[[nodiscard]] bool UrlMaskPartMatches(const char* maskPart, const char* urlPart);

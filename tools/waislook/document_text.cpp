// Text extraction for the indexer: one pass over an HTML page that keeps the running text
// and the title, and the same white-space rules for plain text files.
#include "tools/waislook/document_text.h"

#include <cstdint>
#include <cstring>

#include "platform/text/text.h"

namespace {

// Tags that change only the look of the text they hold: "<B>W</B>ord" reads as one word.
constexpr const char* kInlineTags[] = {
    "a",    "abbr",  "acronym", "b",      "big",    "cite", "code", "dfn",
    "em",   "font",  "i",       "kbd",    "q",      "s",    "samp", "small",
    "span", "strike", "strong", "sub",    "sup",    "tt",   "u",    "var"};

// The longest tag name worth telling apart; longer names are simply not inline tags.
constexpr size_t kTagNameCapacity = 16;
// "&#1114111;" holds seven digits; more can only be an error, and the text stays as it is.
constexpr size_t kLongestNumericEntity = 7;

struct NamedEntity {
  const char* name;
  char value;
};
constexpr NamedEntity kNamedEntities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"nbsp", ' '}};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlphanumeric(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }

// Spaces and control bytes all separate words; DEL too.
bool IsSeparatorByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte == 0x7F;
}

// Builds a text with single spaces between words and none at either end.
struct CollapsedText {
  void Add(char c) {
    if (IsSeparatorByte(c)) {
      Separate();
      return;
    }
    if (pendingSpace) text.push_back(' ');
    pendingSpace = false;
    text.push_back(c);
  }
  void Separate() { pendingSpace = !text.empty(); }

  std::string text;
  bool pendingSpace = false;
};

// Where needle first occurs in text at or after from, ASCII case ignored; npos if nowhere.
size_t FindNoCaseFrom(std::string_view text, const char* needle, size_t from) {
  const size_t length = strlen(needle);
  for (size_t at = from; at + length <= text.size(); ++at) {
    if (CompareNoCaseCounted(text.data() + at, needle, length) == 0) return at;
  }
  return std::string_view::npos;
}

// Decodes the entity that starts with the "&" at `at`. Returns how many bytes it spans
// (0 when it is no entity we know, and the "&" then stands for itself) and sets value;
// a value of 0 asks for a word separator.
size_t DecodeEntity(std::string_view text, size_t at, char& value) {
  size_t next = at + 1;
  if (next < text.size() && text[next] == '#') {
    ++next;
    const bool hex = next < text.size() && (text[next] == 'x' || text[next] == 'X');
    if (hex) ++next;
    const size_t digitsStart = next;
    uint32_t number = 0;
    while (next < text.size() && next - digitsStart < kLongestNumericEntity) {
      const char c = text[next];
      uint32_t digit;
      if (IsAsciiDigit(c)) digit = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
      else break;
      number = number * (hex ? 16 : 10) + digit;
      ++next;
    }
    if (next == digitsStart) return 0;
    if (next < text.size() && text[next] == ';') ++next;
    // The site's documents are 8-bit ANSI text, so a code up to 255 is that byte; a
    // larger one has no byte of its own and only ends the word.
    value = (number > 255 || IsSeparatorByte(static_cast<char>(number)))
                ? '\0' : static_cast<char>(number);
    return next - at;
  }
  for (const NamedEntity& entity : kNamedEntities) {
    const size_t length = strlen(entity.name);
    if (text.substr(next, length) != entity.name) continue;
    size_t end = next + length;
    // Old pages often leave out the ";" ("&amp "), so the name may also end at any byte
    // that cannot continue it.
    if (end < text.size() && text[end] == ';') ++end;
    else if (end < text.size() && IsAsciiAlphanumeric(text[end])) continue;
    value = entity.value == ' ' ? '\0' : entity.value;
    return end - at;
  }
  return 0;
}

// Appends a stretch of text that holds no markup (a title), entities decoded.
void AddDecoded(CollapsedText& out, std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    char value = 0;
    const size_t length = text[at] == '&' ? DecodeEntity(text, at, value) : 0;
    if (length == 0) {
      out.Add(text[at++]);
      continue;
    }
    if (value == '\0') out.Separate();
    else out.Add(value);
    at += length;
  }
}

bool IsInlineTag(const char* name) {
  for (const char* tag : kInlineTags) {
    if (EqualsNoCase(name, tag)) return true;
  }
  return false;
}

// The end (one past the ">") of the element whose closing tag "</name" is searched from
// `from`; the end of the page when it is never closed. closeStart gets where the closing
// tag begins.
size_t SkipToClosingTag(std::string_view page, const char* closing, size_t from,
                        size_t& closeStart) {
  closeStart = FindNoCaseFrom(page, closing, from);
  if (closeStart == std::string_view::npos) {
    closeStart = page.size();
    return page.size();
  }
  const size_t close = page.find('>', closeStart);
  return close == std::string_view::npos ? page.size() : close + 1;
}

}  // namespace

DocumentText ExtractHtmlText(std::string_view page) {
  CollapsedText body, title;
  bool haveTitle = false;
  size_t at = 0;
  while (at < page.size()) {
    const char c = page[at];
    if (c == '&') {
      char value = 0;
      const size_t length = DecodeEntity(page, at, value);
      if (length == 0) {
        body.Add(c);
        ++at;
      } else {
        if (value == '\0') body.Separate();
        else body.Add(value);
        at += length;
      }
      continue;
    }
    if (c != '<') {
      body.Add(c);
      ++at;
      continue;
    }
    // Comments, and with them the include directives "<!--# ... -->", vanish whole.
    if (page.substr(at, 4) == "<!--") {
      const size_t end = page.find("-->", at + 4);
      at = end == std::string_view::npos ? page.size() : end + 3;
      continue;
    }
    const size_t nameStart = at + 1 + (at + 1 < page.size() && page[at + 1] == '/' ? 1 : 0);
    const bool declaration = at + 1 < page.size() && (page[at + 1] == '!' || page[at + 1] == '?');
    if (!declaration && (nameStart >= page.size() || !IsAsciiLetter(page[nameStart]))) {
      body.Add(c);   // "a < b": a plain less-than sign
      ++at;
      continue;
    }
    const size_t close = page.find('>', at);
    const size_t tagEnd = close == std::string_view::npos ? page.size() : close + 1;
    char name[kTagNameCapacity] = {};
    size_t nameEnd = nameStart;
    while (nameEnd < page.size() && IsAsciiAlphanumeric(page[nameEnd])) ++nameEnd;
    TextAssignCounted(name, sizeof name, page.data() + nameStart, nameEnd - nameStart);
    const bool closing = page[at + 1] == '/';
    at = tagEnd;
    if (declaration || closing) {
      if (!(closing && IsInlineTag(name))) body.Separate();
      continue;
    }
    size_t contentEnd = 0;
    if (EqualsNoCase(name, "script") || EqualsNoCase(name, "style")) {
      at = SkipToClosingTag(page, EqualsNoCase(name, "script") ? "</script" : "</style", at,
                            contentEnd);
      body.Separate();
    } else if (EqualsNoCase(name, "title")) {
      const size_t contentStart = at;
      at = SkipToClosingTag(page, "</title", at, contentEnd);
      if (!haveTitle) AddDecoded(title, page.substr(contentStart, contentEnd - contentStart));
      haveTitle = true;
      body.Separate();
    } else if (!IsInlineTag(name)) {
      body.Separate();
    }
  }
  return DocumentText{std::move(title.text), std::move(body.text)};
}

DocumentText ExtractPlainText(std::string_view text) {
  CollapsedText body;
  for (char c : text) body.Add(c);
  return DocumentText{std::string(), std::move(body.text)};
}

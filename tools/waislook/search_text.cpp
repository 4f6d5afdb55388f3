// The search program's texts from outside input: query strings, HTML escaping, the
// extract's marks and link URLs.
#include "tools/waislook/search_text.h"

namespace {

bool IsUnreservedUrlByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsControlByte(char c) {
  // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would compare below ' '
  // and be dropped as a control byte.
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < ' ' || byte == 0x7F;
}

}  // namespace

bool IsSearchableWord(std::string_view word) {
  for (char c : word) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      return true;
  }
  return false;
}

size_t BuildSearchExpression(const char* const* words, size_t count, std::string& expression) {
  expression.clear();
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view word = words[i];
    if (!IsSearchableWord(word)) continue;
    // Tests used rather than i, because skipped words leave no operand: "*", "tea", "cup" gives
    // "tea" AND "cup" and returns 2, with no AND in front.
    if (used > 0) expression += " AND ";
    expression.push_back('"');
    for (char c : word) {
      // Inside a quoted string a doubled quote stands for one quote, so a"b is written as "a""b"
      // and cannot end the string early.
      if (c == '"') expression.push_back('"');
      expression.push_back(c);
    }
    expression.push_back('"');
    ++used;
  }
  return used;
}

void AppendHtmlEscaped(std::string& page, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': page += "&amp;"; break;
      case '<': page += "&lt;"; break;
      case '>': page += "&gt;"; break;
      case '"': page += "&quot;"; break;
      default:
        if (IsControlByte(c)) {
          // A tab or line break in a title still separates words; other control bytes,
          // the marks among them, vanish.
          if (c == '\t' || c == '\n' || c == '\r') page.push_back(' ');
        } else {
          page.push_back(c);
        }
    }
  }
}

void AppendMarkedExtract(std::string& page, std::string_view extract) {
  bool open = false;
  size_t start = 0;
  // Runs one step past the last byte so that the text after the final mark is written too; end is
  // tested first, which keeps extract[at] in range.
  for (size_t at = 0; at <= extract.size(); ++at) {
    const bool end = at == extract.size();
    if (!end && extract[at] != kMatchStartMark && extract[at] != kMatchEndMark) continue;
    AppendHtmlEscaped(page, extract.substr(start, at - start));
    start = at + 1;
    if (end) break;
    // A second start mark while open, or an end mark while closed, adds no tag, so <B> never
    // nests.
    if (extract[at] == kMatchStartMark && !open) {
      page += "<B>";
      open = true;
    } else if (extract[at] == kMatchEndMark && open) {
      page += "</B>";
      open = false;
    }
  }
  if (open) page += "</B>";
}

void AppendUrlPath(std::string& page, std::string_view path) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  for (char c : path) {
    if (c == '/' || IsUnreservedUrlByte(c)) {
      page.push_back(c);
      continue;
    }
    // Unsigned, so that byte >> 4 stays within 0 to 15 as an index: 0xC3 gives "%C3", and a
    // literal '%' becomes "%25".
    const unsigned char byte = static_cast<unsigned char>(c);
    page.push_back('%');
    page.push_back(kHexDigits[byte >> 4]);
    page.push_back(kHexDigits[byte & 0xF]);
  }
}

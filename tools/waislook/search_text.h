// The texts a search turns outside input into: the full-text query built from the
// reader's words, HTML with every special character escaped, the extract's word marks,
// and link URLs encoded segment by segment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The private bytes the search asks the full-text table to put around each matched word
// in an extract; documents never hold them (the indexer turns control bytes into spaces).
constexpr char kMatchStartMark = '\x01';
constexpr char kMatchEndMark = '\x02';

// True when the word holds something the index can match: an ASCII letter or digit, or
// any byte of a non-ASCII character. A word of punctuation alone ("*", "-") holds none and
// is left out of the query, as the index left such characters out of every document.
bool IsSearchableWord(std::string_view word);

// Builds the full-text query for the searchable words among words[0..count): each word
// becomes one quoted string (inner double quotes doubled), so that no operator, column
// filter, prefix mark or syntax error can come from the reader's text, and a word holding
// spaces is searched as a phrase; the strings are joined by AND, so every word must occur.
// Returns how many words went into the query (0: there is nothing to search for, and the
// expression is empty).
size_t BuildSearchExpression(const char* const* words, size_t count, std::string& expression);

// Appends text with "&", "<", ">" and '"' written as entities. The match marks and any
// other control byte are dropped, so nothing from outside can open or close a mark.
void AppendHtmlEscaped(std::string& page, std::string_view text);

// Appends an extract: HTML-escaped like AppendHtmlEscaped, with each kMatchStartMark ..
// kMatchEndMark stretch set in <B> .. </B>; marks that do not pair are closed or
// dropped, so the page's markup stays balanced.
void AppendMarkedExtract(std::string& page, std::string_view extract);

// Appends a relative URL for a path stored in the index ("sub dir/page.htm"): every byte
// of a segment other than A-Z, a-z, 0-9, "-", ".", "_" and "~" is percent-encoded, and the
// segments are joined by "/". The result needs no further HTML escaping.
void AppendUrlPath(std::string& page, std::string_view path);

// The searchable text of a document: the title and the running text of an HTML page
// (markup, comments, include directives, scripts and style sheets left out, the common
// entities decoded) or of a plain text file, with white space collapsed.
#pragma once

#include <string>
#include <string_view>

struct DocumentText {
  std::string title;   // empty when the page has no title (the caller uses the file name)
  std::string body;
};

// Extracts title and text from the bytes of an HTML page. The texts hold no control
// characters (they become spaces, so the search program's private marker bytes can never
// come from a document), single spaces between words, none at either end. Tags that
// only change the look of a word (B, I, A, FONT ...) join what surrounds them; every
// other tag separates words. Entities &amp; &lt; &gt; &quot; &nbsp; and &#NN; / &#xHH;
// are decoded; a numeric one above 255 or naming a control character becomes a space.
// Unknown entities and a "<" that opens no tag stay as they are.
DocumentText ExtractHtmlText(std::string_view page);

// The body of a plain text file, collapsed in the same way; the title is left empty.
DocumentText ExtractPlainText(std::string_view text);

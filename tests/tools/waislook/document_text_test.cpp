// The indexer's text extraction and the search program's query and HTML texts, case by
// case: what a page's markup leaves for the index, and what outside words become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/waislook/document_text.h"
#include "tools/waislook/search_text.h"

namespace {

// Passes short texts straight to the extraction and search-text functions and compares the results
// exactly, with no files or programs involved. The first two tests check what title and body a
// page or plain text yields for the index; the other two check the expression built from search
// words and the functions that append text to a result page. The tests share no state, so a new
// case is just another row.
TEST(DocumentText, HtmlLeavesTitleAndRunningText) {
  struct Row {
    const char* name;
    std::string page;
    std::string title;
    std::string body;
  } rows[] = {
      {"title apart from the text", "<HTML><HEAD><TITLE> The  Title </TITLE></HEAD><BODY>Text</BODY>",
       "The Title", "Text"},
      {"first title only", "<title>One</title><title>Two</title>x", "One", "x"},
      {"no title", "<P>just text</P>", "", "just text"},
      {"entities", "<title>A &amp; B</title>&lt;b&gt; &quot;q&quot; a&nbsp;b &#65;&#x42; &amp",
       "A & B", "<b> \"q\" a b AB &"},
      {"unknown entity stays", "&copy; &ampere; &#; &", "", "&copy; &ampere; &#; &"},
      {"large and control codes separate", "a&#8212;b c&#1;d caf&#233;", "", "a b c d caf\xE9"},
      {"comments and include directives", "a<!-- hidden -->b <!--#include file=\"x\"--> c", "",
       "ab c"},
      {"unclosed comment", "a <!-- never closed", "", "a"},
      {"script and style", "a<script>var x = '<p>';</script>b<STYLE>p{}</STYLE>c", "", "a b c"},
      {"unclosed script", "a<script>x", "", "a"},
      {"inline tags join, block tags separate", "W<B>or</B>d<P>next<BR>line", "", "Word next line"},
      {"plain less-than", "a < b and 3<4", "", "a < b and 3<4"},
      {"declarations", "<!DOCTYPE html><?xml x?>text", "", "text"},
      {"control bytes and marks", std::string("a\x01") + "b\x02\tc\r\nd", "", "a b c d"},
      {"attributes are not text", "<A HREF=\"secret.htm\" TITLE=\"x\">link</A>", "", "link"},
  };
  // Both parts must match to the byte, so blanks are folded and trimmed: " The  Title " gives "The
  // Title". An entity counts only by its whole name: "&amp" at the end becomes "&", but "&ampere;"
  // stays as written.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DocumentText text = ExtractHtmlText(row.page);
    EXPECT_EQ(row.title, text.title);
    EXPECT_EQ(row.body, text.body);
  }
}

TEST(DocumentText, PlainTextKeepsMarkupAsText) {
  const DocumentText text = ExtractPlainText("  <b>bold</b> &amp;\n\n\x01next  ");
  // Plain text never yields a title here, not even an empty guess from its first line.
  EXPECT_EQ("", text.title);
  EXPECT_EQ("<b>bold</b> &amp; next", text.body);
}

TEST(SearchText, WordsBecomeQuotedStringsJoinedByAnd) {
  struct Row {
    const char* name;
    std::vector<const char*> words;
    std::string expression;
    size_t used;
  } rows[] = {
      {"one word", {"gopher"}, "\"gopher\"", 1},
      {"all words", {"gopher", "proxy"}, "\"gopher\" AND \"proxy\"", 2},
      {"phrase", {"gopher proxy"}, "\"gopher proxy\"", 1},
      {"inner quotes doubled", {"say \"hi\""}, "\"say \"\"hi\"\"\"", 1},
      {"operators stay inside the string", {"NEAR(a", "x*", "^b", "-c", "t:d", "OR"},
       "\"NEAR(a\" AND \"x*\" AND \"^b\" AND \"-c\" AND \"t:d\" AND \"OR\"", 6},
      {"SQL quotes", {"'; DROP TABLE documents; --"}, "\"'; DROP TABLE documents; --\"", 1},
      {"punctuation alone is left out", {"*", "gopher", "\"", "", "-"}, "\"gopher\"", 1},
      {"nothing to search", {"*", "()", ""}, "", 0},
      {"non-ASCII counts", {"\xE9t\xE9"}, "\"\xE9t\xE9\"", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The old contents must be replaced, not added to, even when no word is usable and the result
    // is empty.
    std::string expression = "left over";
    // The return value counts the words that were kept: of "*", "gopher", a lone quote, an empty
    // word and "-", just one remains.
    EXPECT_EQ(row.used, BuildSearchExpression(row.words.data(), row.words.size(), expression));
    EXPECT_EQ(row.expression, expression);
  }
}

TEST(SearchText, EscapesMarksAndLinks) {
  struct Row {
    const char* name;
    // The three append functions share this signature, so one table can drive them.
    void (*append)(std::string&, std::string_view);
    // Byte 1 starts a mark and byte 2 ends it. Some literals are split after such a byte because a
    // hex escape takes in every hex digit that follows: "\x01" "c" written as one would be a
    // single character.
    std::string input;
    std::string output;
  } rows[] = {
      {"escaped", AppendHtmlEscaped, "<a href=\"x\">&amp;</a>",
       "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;"},
      {"marks dropped from plain text", AppendHtmlEscaped, "a\x01" "b\x02" "c\td", "abc d"},
      {"marks become bold", AppendMarkedExtract, "x \x01<gopher>\x02 y", "x <B>&lt;gopher&gt;</B> y"},
      {"unpaired end mark dropped", AppendMarkedExtract, "a\x02 b \x01" "c", "a b <B>c</B>"},
      {"doubled start mark", AppendMarkedExtract, "\x01\x01" "a\x02\x02", "<B>a</B>"},
      {"segments encoded", AppendUrlPath, "sub dir/a&b\"<c>.htm", "sub%20dir/a%26b%22%3Cc%3E.htm"},
      {"colon and high bytes", AppendUrlPath, "a:b/caf\xE9.txt", "a%3Ab/caf%E9.txt"},
      {"unreserved kept", AppendUrlPath, "A-z_0.9~/x", "A-z_0.9~/x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The bracket must still be there afterwards, which shows that the functions add to the page
    // and do not overwrite it.
    std::string page = "[";
    row.append(page, row.input);
    EXPECT_EQ("[" + row.output, page);
  }
}

}  // namespace

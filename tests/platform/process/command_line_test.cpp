// Command lines split by NT's rules, and environment blocks: building within a capacity
// and finding a variable by name.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "tests/platform/process/process_test_support.h"

namespace {

// Copies the words into strings, so that tests compare them by content and not by pointer, and a
// result stays valid when the same list is split into again.
std::vector<std::string> Words(const ArgumentList& list) {
  std::vector<std::string> words;
  for (size_t i = 0; i < list.count; ++i) words.push_back(list.words[i]);
  return words;
}

struct SplitCase {
  const char* name;
  const char* line;
  std::vector<std::string> words;
};

// The rows take the backslash rule one count at a time. Before a quote, each pair of backslashes
// gives one, and an odd one left over makes the quote literal: in a\\\"b the three give one
// backslash and a plain quote, a\"b, while with two the quote opens a quoted part. Backslashes
// elsewhere stay as they are. The first word has simpler rules: a backslash does not escape there,
// so "C:\dir\" ends at its second quote.
TEST(SplitCommandLine, FollowsNtRules) {
  const SplitCase cases[] = {
      {"plain words", "prog a b", {"prog", "a", "b"}},
      {"spaces and tabs between, trailing blanks", "prog  a\t\tb \t ", {"prog", "a", "b"}},
      {"leading blanks", " \tprog a", {"prog", "a"}},
      {"empty line", "", {}},
      {"blanks only", "  \t ", {}},
      {"quoted blanks", "prog \"a b\"\t\"c\td\"", {"prog", "a b", "c\td"}},
      {"quotes inside a word", "prog a\"b c\"d", {"prog", "ab cd"}},
      {"empty quotes are an empty word", "prog \"\" x \"\"", {"prog", "", "x", ""}},
      {"unterminated quote runs to the end", "prog \"a  b", {"prog", "a  b"}},
      {"backslashes not before a quote", R"(prog a\b c\\d e\)", {"prog", R"(a\b)", R"(c\\d)", R"(e\)"}},
      {"one backslash: literal quote", R"(prog a\"b)", {"prog", R"(a"b)"}},
      {"two backslashes: one, and the quote acts", R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
      {"three backslashes: one and a literal quote", R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
      {"four backslashes: two, and the quote acts", R"(prog a\\\\"b c")", {"prog", R"(a\\b c)"}},
      {"quoted part ending in an escaped backslash", R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
      {"doubled quote inside a quoted part", R"(prog "a""b c" d)", {"prog", R"(a"b c)", "d"}},
      {"tripled quotes around a word", R"(prog """x""" y)", {"prog", R"("x")", "y"}},
      {"program name quoted with blanks", R"("C:\Program Files\x.exe" arg)",
       {R"(C:\Program Files\x.exe)", "arg"}},
      {"program name keeps a backslash before its quote", R"("C:\dir\" arg)", {R"(C:\dir\)", "arg"}},
      {"program name unquoted keeps quotes literal", R"(C:\a\"b c)", {R"(C:\a\"b)", "c"}},
      {"program name ends at its closing quote", R"("a"b c)", {"a", "b", "c"}},
      {"CMD /C with a batch file", R"(CMD /C docs\run.bat hello world)",
       {"CMD", "/C", R"(docs\run.bat)", "hello", "world"}},
  };
  for (const SplitCase& test : cases) {
    SCOPED_TRACE(test.name);
    ArgumentList list;
    // A failed split ends the whole test here, because the list could not be read reliably for the
    // checks that follow.
    ASSERT_EQ(SplitCommandLine(test.line, list), 0u);
    EXPECT_EQ(Words(list), test.words);
    // The list ends with a null pointer in the slot after the last word, as an argv array must.
    EXPECT_EQ(list.words[list.count], nullptr);
  }
}

TEST(SplitCommandLine, QuotedWordsComeBackUnchanged) {
  // Words chosen to strain the quoting: blanks, nothing at all, backslashes at the end, where they
  // meet the closing quote, backslashes before an inner quote, and characters that a Unix shell
  // would act on but the split must pass through.
  const std::vector<std::string> words = {"plain", "two words", "", R"(back\slash)",
                                          R"(ends in\)", R"(ends in\\)", R"(a "quote")",
                                          R"(\"mixed\\")", "tab\there", "; | $(x) ` '"};
  // The program name goes first and unquoted, since the first word is split by other rules than
  // those QuoteNtWord writes for.
  std::string line = "prog";
  for (const std::string& word : words) line += " " + QuoteNtWord(word);
  ArgumentList list;
  ASSERT_EQ(SplitCommandLine(line.c_str(), list), 0u);
  std::vector<std::string> expected = {"prog"};
  expected.insert(expected.end(), words.begin(), words.end());
  EXPECT_EQ(Words(list), expected);
}

TEST(SplitCommandLine, RefusesWhatDoesNotFit) {
  // One list serves for the whole test, so the counts below also show that a call starts the list
  // afresh and keeps nothing of the call before.
  ArgumentList list;
  EXPECT_EQ(SplitCommandLine(nullptr, list), kErrorInvalidParameter);
  EXPECT_EQ(list.count, 0u);

  // 511 words fit; the 512th does not, and the list keeps the 511.
  std::string line;
  // The blank after the last "w" matters: it makes "last" a word of its own, the 512th, and not a
  // longer 511th.
  for (int i = 0; i < 511; ++i) line += "w ";
  ASSERT_EQ(SplitCommandLine(line.c_str(), list), 0u);
  EXPECT_EQ(list.count, 511u);
  line += "last";
  EXPECT_EQ(SplitCommandLine(line.c_str(), list), kErrorFilenameExceedsRange);
  EXPECT_EQ(list.count, 511u);
  // Slot 511 is kept for the null pointer, so the list stays terminated even when it is full and
  // the call has failed.
  EXPECT_EQ(list.words[511], nullptr);

  // A word that overruns the text leaves the words before it.
  const std::string longLine = "prog first " + std::string(kArgumentTextCapacity, 'x');
  // "prog" and "first" take 5 and 6 bytes with their terminators, so a word as long as the whole
  // text cannot follow them. The count drops from 511 to 2.
  EXPECT_EQ(SplitCommandLine(longLine.c_str(), list), kErrorFilenameExceedsRange);
  EXPECT_EQ(Words(list), (std::vector<std::string>{"prog", "first"}));
  EXPECT_EQ(list.words[2], nullptr);

  // Exactly full: every byte of the text is used by words and their terminators.
  const std::string fullLine = "p " + std::string(kArgumentTextCapacity - 3, 'y');
  // "p" takes 2 bytes with its terminator and the second word capacity - 3 + 1, which together
  // make the capacity exactly.
  ASSERT_EQ(SplitCommandLine(fullLine.c_str(), list), 0u);
  EXPECT_EQ(strlen(list.words[1]), kArgumentTextCapacity - 3);
  // One more byte and the second word is dropped whole, not cut short, which leaves "p" alone.
  EXPECT_EQ(SplitCommandLine((fullLine + "y").c_str(), list), kErrorFilenameExceedsRange);
  EXPECT_EQ(Words(list), (std::vector<std::string>{"p"}));
}

// The block's bytes up to and including its final zero.
std::string BlockBytes(const char* block, size_t used) { return std::string(block, used + 1); }

TEST(EnvironmentBlock, EntriesFitOrAreLeftOutWhole) {
  char block[24];
  size_t used = 99;
  // One byte is too few, because an empty block is already two zeros.
  EXPECT_FALSE(EnvironmentBlockStart(block, 1, used));
  ASSERT_TRUE(EnvironmentBlockStart(block, sizeof block, used));
  EXPECT_EQ(used, 0u);
  // With nothing used there are still two zeros, so a reader that expects the double zero at the
  // end of a block finds it in an empty one too.
  EXPECT_EQ(std::string(block, 2), std::string("\0\0", 2));

  struct AppendCase {
    const char* name;
    const char* value;
    bool fits;
  };
  // The order of the rows matters, since used carries over from one to the next: 4 bytes after A,
  // 10 after BB, 13 after C and 23 after D. A refusal does not close the block: BB still goes in
  // after LONG was turned away.
  const AppendCase cases[] = {
      {"A", "1", true},
      {"LONG", "01234567890123", false},   // 20 bytes in 20 left: no room for the final zero
      {"BB", "22", true},
      {"", "empty name", false},
      {"C", "", true},
      {"D", "1234567", true},                   // 10 bytes: 23 used, the final zero is 24th
      {"E", "", false},                         // the block is full
  };
  std::string expected;
  for (const AppendCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(EnvironmentBlockAppend(block, sizeof block, used, test.name, test.value), test.fits);
    // Grows for accepted entries alone, so after a refused one the comparison below proves that
    // the block and its final zero were left as they were.
    if (test.fits) expected += std::string(test.name) + "=" + test.value + std::string(1, '\0');
    EXPECT_EQ(BlockBytes(block, used), expected + std::string(1, '\0'));
  }
  EXPECT_EQ(used, 23u);
  EXPECT_FALSE(EnvironmentBlockAppend(block, sizeof block, used, "X", nullptr));
}

TEST(EnvironmentBlock, FindsTheFirstEntryByNameIgnoringCase) {
  char block[256];
  size_t used = 0;
  ASSERT_TRUE(EnvironmentBlockStart(block, sizeof block, used));
  // This name itself begins with an equals sign, so the search for the end of a name has to pass
  // over a leading one.
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "=C:", "C:\\WIN32APP"));
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "Path", "C:\\WINDOWS"));
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "PATH_INFO", "/x"));
  // Appending does not look for duplicates: this second PATH is stored too, and the lookups below
  // must stop at the earlier "Path".
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "PATH", "second"));
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "EMPTY", ""));
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "EQ", "a=b"));

  struct FindCase {
    const char* name;
    const char* value;   // nullptr: not found
  };
  // "PAT" and "PATH_" are mere beginnings of stored names and must not match. An empty value is
  // found as an empty string, which differs from the null of a missing name, and "EQ" shows that a
  // value may hold an equals sign.
  const FindCase cases[] = {
      {"PATH", "C:\\WINDOWS"}, {"path", "C:\\WINDOWS"}, {"Path_Info", "/x"},
      {"PAT", nullptr},        {"PATH_", nullptr},      {"=c:", "C:\\WIN32APP"},
      {"EMPTY", ""},           {"EQ", "a=b"},           {"missing", nullptr},
      {"", nullptr},
  };
  for (const FindCase& test : cases) {
    SCOPED_TRACE(test.name);
    const char* found = EnvironmentBlockFind(block, test.name);
    if (test.value == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found, test.value);
    }
  }
  EXPECT_EQ(EnvironmentBlockFind(nullptr, "PATH"), nullptr);
  // The literal holds two zeros, its own and the one the compiler adds, which makes it an empty
  // block.
  EXPECT_EQ(EnvironmentBlockFind("\0", "PATH"), nullptr);
}

}  // namespace

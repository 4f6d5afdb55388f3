// waislook and wendrake-index end to end: the built indexer run over a small site in a
// temporary system root, then the search program run as the server runs it (by the name
// WAISLOOK from the system directory, in the data directory, output through a pipe) and
// its page checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

// Runs the indexer and the search program as child processes over a small site and checks the
// report, the index and the result pages. WaislookTest writes the site into a temporary root
// before each test; Index and Search build the command lines and pass them to RunProgram, which
// returns an Outcome. CountOf, LinksOf and ExpectWholePage then examine the text. The two programs
// meet only in the index file, so a search that should find something needs an indexer run before
// it, and a later run changes what the next searches see.
extern char** environ;

namespace {

// The exit code stays -1 when the pipe or the start fails, and is set to -1 when a signal ends the
// program, so none of these can be taken for an expected 0 or 1.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program with the words as its arguments (argv[0] included) in folder, its
// standard output read through a pipe to the end, standard error kept in a file.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& words,
                   const std::string& folder, const std::string& errorFile) {
  Outcome outcome;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added. The write end must become
  // descriptor 1 before the original pair is closed.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The pointers lead into words, which outlives the call. The cast is there because the interface
  // wants char*; the strings are not changed.
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // Passing environ hands on WENDRAKE_ROOT, which TempRoot has set, so the programs work in the
  // temporary root.
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A read reports the end only when no write end is open any more. If this process kept its own,
  // the loop below would never finish. The loop also comes before waitpid on purpose: a program
  // that fills the pipe would block, and waiting for it first would hang both sides.
  close(pipeEnds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.out.append(buffer, got);
  close(pipeEnds[0]);
  // Checked only now so that the pipe is closed on this path too. There is no child to wait for,
  // and the loop above ended at once because nobody held the write end.
  if (spawned != 0) return outcome;
  int status = 0;
  waitpid(child, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.err = ReadWholeFile(errorFile);
  return outcome;
}

// The search resumes one character after each hit, so overlapping hits count as well: "aa" occurs
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The links of a result page, in page order.
std::vector<std::string> LinksOf(const std::string& page) {
  std::vector<std::string> links;
  const std::string start = "<LI><A HREF=\"";
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    // Takes the characters up to the closing quote and leaves them encoded, so the tests expect
    // "sub%20dir/space%20name.htm" and not the name on disk.
    const size_t from = at + start.size();
    links.push_back(page.substr(from, page.find('"', from) - from));
  }
  return links;
}

class WaislookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both programs are started in this folder, so a relative name such as "docs\\index" means a
    // file below it.
    data = root.Below("drives/c/wwwroot");
    // The server finds the program by name in the system directory; run that copy.
    waislook = root.Below("drives/c/WINDOWS/SYSTEM32/WAISLOOK");
    // copy_file does not create folders, so the system directory has to exist first.
    std::filesystem::create_directories(root.Below("drives/c/WINDOWS/SYSTEM32"));
    std::filesystem::copy_file(BuiltProgramDirectory() + "/waislook", waislook);
    WriteSite();
  }

  void Write(const std::string& relative, const std::string& contents) {
    ASSERT_TRUE(WriteWholeFile(data + "/" + relative, contents)) << relative;
  }

  void WriteSite() {
    // This page is one of the seven that a plain run indexes, although no test searches for its
    // words.
    Write("docs/index.htm", "<HTML><HEAD><TITLE>Search the documents</TITLE></HEAD>"
                            "<BODY><ISINDEX></BODY></HTML>");
    Write("docs/gopher.htm",
          "<HTML><HEAD><TITLE>The Gopher gateway</TITLE></HEAD><BODY><H1>Gopher</H1>"
          "<P>The gopher gateway turns gopher menus into pages; gopher types become icons "
          "and every gopher item a link.</P></BODY></HTML>");
    Write("docs/proxy.htm",
          "<HTML><HEAD><TITLE>Proxy service</TITLE></HEAD><BODY><P>The proxy relays "
          "requests for HTTP, FTP and other protocols to the origin servers, keeps the "
          "answers in its cache, and purges the cache once a day. It also relays gopher "
          "requests, and lists the directories of FTP servers as pages of links.</P>"
          "</BODY></HTML>");
    // Holds gopher, proxy and cache but not relays, which is how the searches with several words
    // tell it from proxy.htm.
    Write("docs/notes.txt", "Notes on the gopher menus and the proxy cache.\n");
    // The entities become real angle brackets in the index, so the result page has to escape them
    // again. The second sentence holds query operators as ordinary text for the literal searches.
    Write("docs/markup.htm",
          "<TITLE>Less &lt;than&gt; &amp; \"quotes\"</TITLE>"
          "<P>Write &lt;i&gt;hello&lt;/i&gt; to mark a word; use NEAR(a b) or x* or "
          "^caret -minus col:umn o'brien in a query.</P>");
    Write("docs/sub dir/space name.htm", "<TITLE>Spaced</TITLE><P>spacious zebra</P>");
    // Here zeppelin occurs just where it is not running text: script, style, comment, directive
    // and link address. A search for it must not find this page, while "visible" must.
    Write("docs/hidden words.htm",
          "<P>visible</P><SCRIPT>zeppelin()</SCRIPT><STYLE>zeppelin{}</STYLE>"
          "<!-- zeppelin --><!--#exec cmd=\"zeppelin\"--><A HREF=\"zeppelin.htm\">link</A>");
    Write("docs/.hidden.htm", "<P>zeppelin</P>");
    // This list protects the whole folder, so plan.htm beside it is left out of a plain run.
    Write("docs/secret/$KORAX$.DAC", "Allow-user:\tGET, alice, *\n");
    Write("docs/secret/plan.htm", "<TITLE>Plan</TITLE><P>zeppelin plan</P>");
    Write("docs/private.htm", "<TITLE>Private</TITLE><P>zeppelin private</P>");
    // This list belongs to docs/private.htm alone, and the two names match although their letter
    // case differs.
    Write("docs/$korax$.acl/PRIVATE.htm", "Allow-user:\tGET, alice, *\n");
    Write("docs/notes.rtf", "{\\rtf zeppelin}");
  }

  // The words are taken by value so that the program's name can be put in front as argv[0].
  Outcome Index(std::vector<std::string> words) {
    words.insert(words.begin(), "wendrake-index");
    return RunProgram(BuiltProgramDirectory() + "/wendrake-index", words, data, root.Below("index.err"));
  }

  // Runs WAISLOOK as the server builds its command line, with the words after -http.
  Outcome Search(const std::vector<std::string>& words, const std::string& index = "docs\\index") {
    // Whatever follows -http is a search word, even if it looks like an option, so the words have
    // to come last. The index is named without its ending; the file itself is docs/index.wdx.
    std::vector<std::string> argv{"WAISLOOK", "-d", index, "-t", "Search Result",
                                  "-h", "www.example.org", "-p", "8080", "-http"};
    argv.insert(argv.end(), words.begin(), words.end());
    return SearchWith(argv);
  }
  // For tests that need a different or incomplete set of options; the caller supplies argv[0] too.
  Outcome SearchWith(const std::vector<std::string>& argv) {
    return RunProgram(waislook, argv, data, root.Below("search.err"));
  }

  void IndexSite() {
    const Outcome built = Index({"docs\\index", "docs"});
    ASSERT_EQ(0, built.exitCode) << built.err << built.out;
  }

  TempRoot root;
  std::string data;
  std::string waislook;
};

// Every page, whatever it says, is a whole HTML page with the title and heading.
void ExpectWholePage(const std::string& page) {
  // Comparing the position with 0 rather than npos means that nothing may come before the page.
  EXPECT_EQ(0u, page.find("<HTML>\n<HEAD><TITLE>Search Result</TITLE></HEAD>\n<BODY>\n"
                          "<H1>Search Result</H1>\n")) << page;
  EXPECT_NE(std::string::npos, page.find("</BODY>\n</HTML>\n")) << page;
}

TEST_F(WaislookTest, RanksTitleAndFrequentWordFirstAndMarksTheExtract) {
  IndexSite();
  const Outcome found = Search({"gopher"});
  EXPECT_EQ(0, found.exitCode);
  ExpectWholePage(found.out);
  EXPECT_NE(std::string::npos, found.out.find("Words searched for: <B>gopher</B>"));
  EXPECT_NE(std::string::npos, found.out.find("3 documents found."));
  const std::vector<std::string> links = LinksOf(found.out);
  ASSERT_EQ(3u, links.size()) << found.out;
  // Only the first place is fixed: this document has the word in its title and most often in its
  // text. The order of the other two is left open.
  EXPECT_EQ("gopher.htm", links[0]);
  EXPECT_NE(std::string::npos,
            found.out.find("<LI><A HREF=\"gopher.htm\">The Gopher gateway</A><BR>\n"));
  // The extract holds the words in the letter case of the document, marked.
  EXPECT_NE(std::string::npos, found.out.find("<B>Gopher</B> The <B>gopher</B> gateway"));
  EXPECT_NE(std::string::npos, found.out.find("also relays <B>gopher</B> requests"));
  // A text file has no title: its name stands for it.
  EXPECT_NE(std::string::npos, found.out.find("<A HREF=\"notes.txt\">notes.txt</A>"));
  // An extract can begin or end in the middle of a text, and still no bold tag may be left open or
  // closed twice.
  EXPECT_EQ(CountOf(found.out, "<B>"), CountOf(found.out, "</B>"));
}

TEST_F(WaislookTest, WordsAreSearchedLiterallyAndAllMustOccur) {
  IndexSite();
  // Many rows would give another result if a word worked as an operator. Read as an exclusion,
  // "-gateway" would drop gopher.htm; read as a word, it leaves just that page. In the same way
  // "title:gopher" would find gopher.htm as a column filter, but no document has those two words
  // side by side.
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> links;   // in rank order where it matters; empty: no match
  } rows[] = {
      {"every word must occur", {"gopher", "cache"}, {"notes.txt", "proxy.htm"}},
      {"words of one document only", {"gopher", "relays"}, {"proxy.htm"}},
      {"phrase in order", {"relays gopher"}, {"proxy.htm"}},
      {"phrase out of order", {"gopher relays"}, {}},
      {"case ignored", {"GOPHER", "Gateway"}, {"gopher.htm"}},
      {"NEAR is a word", {"NEAR"}, {"markup.htm"}},
      {"NEAR with a group", {"NEAR(a", "b)"}, {"markup.htm"}},
      {"star is no prefix", {"x*"}, {"markup.htm"}},
      {"prefix not expanded", {"gop*"}, {}},
      {"caret", {"^caret"}, {"markup.htm"}},
      {"minus is no exclusion", {"gopher", "-gateway"}, {"gopher.htm"}},
      {"column filter is text", {"title:gopher"}, {}},
      {"column name is a word", {"col:umn"}, {"markup.htm"}},
      {"OR is a word", {"gopher", "OR", "zebra"}, {}},
      {"AND is a word", {"proxy", "AND"}, {"notes.txt", "proxy.htm"}},
      {"lone double quote", {"\"", "zebra"}, {"sub%20dir/space%20name.htm"}},
      {"unbalanced quote in a word", {"zeb\"ra"}, {}},
      {"parentheses", {"(zebra)"}, {"sub%20dir/space%20name.htm"}},
      {"SQL quote", {"o'brien"}, {"markup.htm"}},
      {"SQL injection", {"'; DROP TABLE documents; --"}, {}},
      {"SQL injection in a phrase", {"zebra' OR '1'='1"}, {}},
      {"non-ASCII word", {"\xE9t\xE9"}, {}},
      {"a form's isindex field", {"isindex=gopher", "relays"}, {"proxy.htm"}},
      {"isindex= only first", {"gopher", "isindex=relays"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome found = Search(row.words);
    // Finding nothing is a normal answer, so the exit code is 0 for the empty rows too.
    EXPECT_EQ(0, found.exitCode) << found.err;
    ExpectWholePage(found.out);
    // A page that reports an unreadable index has no links either. Without this check it could be
    // mistaken for a search with no match.
    EXPECT_EQ(std::string::npos, found.out.find("could not be read")) << found.out;
    const std::vector<std::string> links = LinksOf(found.out);
    // With several links the rank order is left open. Only the found links are sorted, so a row
    // has to list its own in byte order, as "notes.txt" before "proxy.htm".
    if (row.links.size() > 1) {
      std::vector<std::string> sorted = links;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(row.links, sorted) << found.out;
    } else {
      EXPECT_EQ(row.links, links) << found.out;
    }
    if (row.links.empty()) {
      EXPECT_NE(std::string::npos, found.out.find("No document matched all the words."));
    }
  }
  // The index is whole after all of them.
  EXPECT_EQ(3u, LinksOf(Search({"gopher"}).out).size());
}

TEST_F(WaislookTest, HtmlFromWordsAndDocumentsIsEscaped) {
  IndexSite();
  // No document has these words. The check is on the line that repeats them, which appears whether
  // or not anything is found.
  const Outcome words = Search({"<script>alert(\"x\")</script>", "a&b"});
  ExpectWholePage(words.out);
  EXPECT_NE(std::string::npos,
            words.out.find("<B>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</B> <B>a&amp;b</B>"))
      << words.out;
  EXPECT_EQ(std::string::npos, words.out.find("<script>"));

  const Outcome title = Search({"hello"});
  EXPECT_NE(std::string::npos,
            title.out.find("<A HREF=\"markup.htm\">Less &lt;than&gt; &amp; &quot;quotes&quot;</A>"))
      << title.out;
  // The marks are turned into bold tags while the text around them is escaped, so the page shows
  // the document's own tag as text and the added one as markup.
  EXPECT_NE(std::string::npos, title.out.find("Write &lt;i&gt;<B>hello</B>&lt;/i&gt; to mark"))
      << title.out;
  EXPECT_EQ(std::string::npos, title.out.find("<i>"));

  // A phrase is shown in quotes, and a word naming a mark byte marks nothing.
  const Outcome phrase = Search({"spacious zebra", "\x01zebra\x02"});
  // The second word is repeated without its mark bytes and still matches as plain zebra.
  EXPECT_NE(std::string::npos, phrase.out.find("<B>&quot;spacious zebra&quot;</B> <B>zebra</B>"))
      << phrase.out;
  EXPECT_NE(std::string::npos, phrase.out.find("<A HREF=\"sub%20dir/space%20name.htm\">Spaced</A>"));
}

TEST_F(WaislookTest, ProtectedHiddenAndMarkupTextIsLeftOutUnlessAskedFor) {
  const Outcome built = Index({"docs\\index", "docs"});
  ASSERT_EQ(0, built.exitCode) << built.err;
  struct Line {
    const char* text;
  } lines[] = {
      {"indexed:  gopher.htm\n"},
      {"indexed:  sub dir/space name.htm\n"},
      {"left out: private.htm (it has its own access list)\n"},
      {"left out: secret/plan.htm (its folder has a directory access list)\n"},
      {"left out: .hidden.htm (hidden)\n"},
      {"left out: $korax$.acl/ (access-control files)\n"},
      {"7 documents indexed, 4 left out, into docs/index.wdx\n"},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    EXPECT_NE(std::string::npos, built.out.find(line.text)) << built.out;
  }
  // A file of a type that is not indexed is passed over silently: it is neither listed nor part of
  // the four left out.
  EXPECT_EQ(std::string::npos, built.out.find("notes.rtf"));
  // Covers two reasons at once: three files with the word were left out, and in "hidden words.htm"
  // it is not running text. The next search proves that this last page is in the index.
  EXPECT_EQ(LinksOf(Search({"zeppelin"}).out), std::vector<std::string>{});
  EXPECT_EQ(LinksOf(Search({"visible"}).out), std::vector<std::string>{"hidden%20words.htm"});

  const Outcome all = Index({"--include-protected", "docs\\index", "docs"});
  ASSERT_EQ(0, all.exitCode) << all.err;
  // The two protected pages move from one count to the other, 7 + 2 and 4 - 2. The hidden file and
  // the access-control folder stay out even with the option.
  EXPECT_NE(std::string::npos, all.out.find("9 documents indexed, 2 left out")) << all.out;
  std::vector<std::string> links = LinksOf(Search({"zeppelin"}).out);
  std::sort(links.begin(), links.end());
  EXPECT_EQ((std::vector<std::string>{"private.htm", "secret/plan.htm"}), links);
}

TEST_F(WaislookTest, EveryFailureIsAPageThatSaysWhat) {
  // The rows that expect exit code 0 or find no words name this index, so it has to be a good one.
  IndexSite();
  Write("docs/junk.wdx", "This is a text file, not a database at all, and long enough.\n");
  // SQLite accepts a file of no length as an empty database, so opening it is not enough to notice
  // the trouble.
  Write("docs/empty.wdx", "");
  {
    // A sound database with a table of the expected name and a matching word in it. It must still
    // be refused, so the table's name alone does not make an index.
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((data + "/docs/other.wdx").c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "CREATE TABLE documents (path, title, body);"
                                             "INSERT INTO documents VALUES ('a', 'b', 'gopher');",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(other);
  }
  std::filesystem::create_directories(data + "/docs/folder.wdx");
  // Trouble with the index ends with 1, a search without usable words with 0. Where both the index
  // and the words are missing, as in the last row, the page speaks of the index.
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    const char* says;
    int exitCode;
  } rows[] = {
      {"missing index", {"WAISLOOK", "-d", "docs\\missing", "-http", "gopher"},
       "<P>The index \"docs\\missing\" could not be read.</P>", 1},
      {"not a database", {"WAISLOOK", "-d", "docs\\junk", "-http", "gopher"},
       "<P>The index \"docs\\junk\" could not be read.</P>", 1},
      {"empty file", {"WAISLOOK", "-d", "docs\\empty", "-http", "gopher"},
       "<P>The index \"docs\\empty\" could not be read.</P>", 1},
      {"another database", {"WAISLOOK", "-d", "docs\\other", "-http", "gopher"},
       "<P>The index \"docs\\other\" could not be read.</P>", 1},
      {"a folder", {"WAISLOOK", "-d", "docs\\folder", "-http", "gopher"},
       "<P>The index \"docs\\folder\" could not be read.</P>", 1},
      {"index name escaped", {"WAISLOOK", "-d", "docs\\<b>\"x\"", "-http", "gopher"},
       "<P>The index \"docs\\&lt;b&gt;&quot;x&quot;\" could not be read.</P>", 1},
      {"no index named", {"WAISLOOK", "-t", "Search Result", "-http", "gopher"},
       "<P>No index was named for this search.</P>", 1},
      {"empty index name", {"WAISLOOK", "-d", "", "-http", "gopher"},
       "<P>No index was named for this search.</P>", 1},
      {"no words", {"WAISLOOK", "-d", "docs\\index", "-http"},
       "<P>There were no words to search for.</P>", 0},
      {"no -http at all", {"WAISLOOK", "-d", "docs\\index"},
       "<P>There were no words to search for.</P>", 0},
      {"only empty and punctuation words", {"WAISLOOK", "-d", "docs\\index", "-http", "", "*", "\"\""},
       "<P>There were no words to search for.</P>", 0},
      {"unknown options passed over", {"WAISLOOK", "-x", "-d", "docs\\index", "-q", "~v", "-http", "zebra"},
       "1 document found.", 0},
      {"option without its value", {"WAISLOOK", "-d"}, "<P>No index was named for this search.</P>", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome page = SearchWith(row.argv);
    EXPECT_EQ(row.exitCode, page.exitCode);
    // Most of these command lines have no -t, so this also checks that the title falls back to
    // "Search Result".
    ExpectWholePage(page.out);
    EXPECT_NE(std::string::npos, page.out.find(row.says)) << page.out;
  }
}

TEST_F(WaislookTest, AbsoluteIndexBelowAVirtualPathAndManyResults) {
  const std::string folder = root.Below("drives/d/public");
  // Every seventh page from 0 to 56 gets the extra word, which makes the 9 documents expected for
  // "rare" below. Sixty pages in all exceed the 50 that a result page shows.
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(WriteWholeFile(folder + "/page" + std::to_string(i) + ".htm",
                               "<P>common " + std::string(i % 7 == 0 ? "rare " : "") + "words</P>"));
  const Outcome built = RunProgram(BuiltProgramDirectory() + "/wendrake-index",
                                   {"wendrake-index", "D:\\public\\index", "D:\\public"}, data,
                                   root.Below("index.err"));
  ASSERT_EQ(0, built.exitCode) << built.err;
  const Outcome many = Search({"common"}, "D:\\public\\index");
  EXPECT_NE(std::string::npos, many.out.find("<P>60 documents found. The best 50 are shown.</P>"))
      << many.out;
  // The count in the text covers all matches, while the list stops at the limit.
  EXPECT_EQ(50u, LinksOf(many.out).size());
  // The drive letter in either case, "/" or "\\" between the parts.
  const Outcome rare = Search({"rare", "common"}, "d:/public/index");
  EXPECT_EQ(0, rare.exitCode);
  EXPECT_NE(std::string::npos, rare.out.find("<P>9 documents found.</P>")) << rare.out;
}

TEST_F(WaislookTest, IndexerRefusesBadFoldersAndReplacesTheIndexWhole) {
  // The folder must exist, or its row would be refused as missing and not for where it lies.
  std::filesystem::create_directories(root.Below("drives/c/elsewhere"));
  struct Row {
    const char* name;
    std::vector<std::string> words;
    const char* says;
  } rows[] = {
      {"no such directory", {"docs\\index", "nowhere"}, "no such directory: nowhere"},
      {"a file, not a directory", {"docs\\index", "docs/notes.txt"}, "no such directory"},
      {"outside the index's folder", {"docs\\index", "C:\\elsewhere"}, "outside the index's folder"},
      {"the parent of the index's folder", {"docs\\index", "."}, "outside the index's folder"},
      {"climbing out", {"docs\\index", "docs/../.."}, "outside the index's folder"},
      {"index folder missing", {"nofolder\\index", "docs"}, "no such directory: nofolder"},
      {"too few words", {"docs\\index"}, "usage: wendrake-index"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome refused = Index(row.words);
    EXPECT_EQ(1, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find(row.says)) << refused.err;
    // Holds only because no index has been built yet in this test, so the refusals have to run
    // before IndexSite.
    EXPECT_FALSE(std::filesystem::exists(data + "/docs/index.wdx"));
  }

  IndexSite();
  EXPECT_EQ(1u, LinksOf(Search({"zebra"}).out).size());
  // A new run replaces the whole index: what was removed from the site is gone from it.
  std::filesystem::remove(data + "/docs/sub dir/space name.htm");
  Write("docs/zoo.txt", "a zebra at the zoo");
  // The second folder lies within the first and still exists, though its page is gone. Naming it
  // as well must bring back neither the old page nor a second entry for the new one.
  const Outcome again = Index({"docs\\index", "docs", "docs/sub dir"});
  ASSERT_EQ(0, again.exitCode) << again.err;
  EXPECT_EQ((std::vector<std::string>{"zoo.txt"}), LinksOf(Search({"zebra"}).out));
  // A finished run leaves no temporary file beside the index.
  for (const auto& entry : std::filesystem::directory_iterator(data + "/docs"))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();

  // An index that cannot be put in place leaves the old one untouched and says so.
  std::filesystem::create_directories(data + "/site/index.wdx");
  Write("site/page.htm", "<P>zebra</P>");
  // A folder already bears the index's name, so the new file cannot take its place.
  const Outcome blocked = Index({"site/index", "site"});
  EXPECT_EQ(1, blocked.exitCode);
  EXPECT_NE(std::string::npos, blocked.err.find("cannot write the index site/index.wdx"))
      << blocked.err;
}

TEST_F(WaislookTest, LinkedFoldersAreFollowedOnlyInsideTheIndexFolderAndOnce) {
  std::filesystem::create_directories(root.Below("drives/c/elsewhere"));
  ASSERT_TRUE(WriteWholeFile(root.Below("drives/c/elsewhere/outside.htm"), "<P>zebra outside</P>"));
  std::filesystem::create_directory_symlink(root.Below("drives/c/elsewhere"), data + "/docs/out");
  // This link leads back to the folder that contains it; following it blindly would never end.
  std::filesystem::create_directory_symlink(data + "/docs", data + "/docs/sub dir/loop");
  std::filesystem::create_directory_symlink(data + "/docs/secret", data + "/docs/also");
  const Outcome built = Index({"docs\\index", "docs"});
  ASSERT_EQ(0, built.exitCode) << built.err;
  // The six are the four of a plain run plus the links out and loop. The third link, also, adds
  // nothing to either number, since it is another way to the folder secret.
  for (const char* line : {"left out: out/ (a link to outside the index's folder)\n",
                           "left out: sub dir/loop/ (a link to a folder indexed already)\n",
                           "left out: secret/plan.htm (its folder has a directory access list)\n",
                           "7 documents indexed, 6 left out"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(std::string::npos, built.out.find(line)) << built.out;
  }
  // A folder reached through a link is stored under its own path, once.
  EXPECT_EQ(1u, CountOf(built.out, "secret/plan.htm"));
  // One hit shows two things: the page outside was not read through its link, and the loop did not
  // store this page a second time.
  EXPECT_EQ((std::vector<std::string>{"sub%20dir/space%20name.htm"}), LinksOf(Search({"zebra"}).out));
}

}  // namespace

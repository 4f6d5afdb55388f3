// waislook: the search program korax runs for a query on a searchable page. It looks the
// reader's words up in the index beside that page and writes the answer's HTML page (no
// header: the server has sent it) to standard output.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "tools/waislook/index_file.h"
#include "tools/waislook/search_text.h"

namespace {

constexpr int kExitSuccess = 0;   // a page of results, of no match, or of no words
constexpr int kExitFailure = 1;   // no index, an unreadable one, or the page not written

// One page shows the best 50; the count above the list still says how many matched.
constexpr int kMostResults = 50;
// Words of text around the matches in an extract: about two lines of a browser window.
constexpr int kExtractWords = 32;
// bm25 weights of path (never matched), title and body: a word in the title counts as
// much as ten in the text.
constexpr const char* kSearchSql =
    "SELECT path, title, snippet(documents, 2, char(1), char(2), ' ... ', ?2) "
    "FROM documents WHERE documents MATCH ?1 "
    "ORDER BY bm25(documents, 0.0, 10.0, 1.0) LIMIT ?3;";
constexpr const char* kCountSql = "SELECT count(*) FROM documents WHERE documents MATCH ?1;";
// SQLite's reason for an unreadable index, for the administrator's standard error.
constexpr size_t kReasonCapacity = 256;

// Every text of the page, in one table.
constexpr const char* kTextDefaultTitle = "Search Result";
constexpr const char* kTextNoIndexNamed = "No index was named for this search.";
constexpr const char* kTextIndexUnreadableStart = "The index \"";
constexpr const char* kTextIndexUnreadableEnd = "\" could not be read.";
constexpr const char* kTextWordsSearched = "Words searched for:";
constexpr const char* kTextNoWords = "There were no words to search for.";
constexpr const char* kTextNothingMatched = "No document matched all the words.";
constexpr const char* kTextOneFound = "1 document found.";
constexpr const char* kTextManyFound = "%lld documents found.";
constexpr const char* kTextBestShown = " The best %d are shown.";
constexpr const char* kTextReasonLine = "waislook: index %s: %s\n";

// The command line as korax builds it: -d INDEX -t TITLE -h HOST -p PORT [-q ~VIRTUAL]
// -http WORD... Host, port and virtual path are accepted and not needed: the links are
// relative to the page the answer is served at.
constexpr const char* kIsindexField = "isindex=";

struct SearchRequest {
  const char* index = nullptr;
  const char* title = kTextDefaultTitle;
  char** words = nullptr;
  size_t wordCount = 0;
};

SearchRequest ReadCommandLine(int argc, char** argv) {
  SearchRequest request;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (EqualsNoCase(option, "-http")) {
      request.words = argv + i + 1;
      request.wordCount = static_cast<size_t>(argc - i - 1);
      // A form that stands in for <ISINDEX> names its one field "isindex", so its words
      // arrive as "isindex=first second ...".
      if (request.wordCount > 0 && StartsWithNoCase(request.words[0], kIsindexField))
        request.words[0] += std::strlen(kIsindexField);
      break;
    }
    const bool takesValue = EqualsNoCase(option, "-d") || EqualsNoCase(option, "-t") ||
                            EqualsNoCase(option, "-h") || EqualsNoCase(option, "-p") ||
                            EqualsNoCase(option, "-q");
    if (!takesValue || i + 1 >= argc) continue;   // unknown options are passed over
    const char* value = argv[++i];
    if (EqualsNoCase(option, "-d")) request.index = value;
    if (EqualsNoCase(option, "-t")) request.title = value;
  }
  return request;
}

void AppendParagraph(std::string& page, const char* text) {
  page += "<P>";
  page += text;
  page += "</P>\n";
}

void AppendIndexUnreadable(std::string& page, const char* index, const char* reason) {
  page += "<P>";
  page += kTextIndexUnreadableStart;
  AppendHtmlEscaped(page, index);
  page += kTextIndexUnreadableEnd;
  page += "</P>\n";
  fprintf(stderr, kTextReasonLine, index, reason);
}

void AppendWordsSearched(std::string& page, const SearchRequest& request) {
  page += "<P>";
  page += kTextWordsSearched;
  for (size_t i = 0; i < request.wordCount; ++i) {
    const std::string_view word = request.words[i];
    if (word.empty()) continue;
    const bool phrase = word.find(' ') != std::string_view::npos;
    page += phrase ? " <B>&quot;" : " <B>";
    AppendHtmlEscaped(page, word);
    page += phrase ? "&quot;</B>" : "</B>";
  }
  page += "</P>\n";
}

// The index file's Linux path: INDEX mapped from NT form, with the extension. A relative
// path is written "./..." so that SQLite can take no name for anything but a file name.
bool IndexFilePath(const char* index, char* path, size_t capacity) {
  char mapped[kLinuxPathCapacity];
  if (MapNtPath(index, mapped, sizeof mapped) != 0) return false;
  TextAssign(path, capacity, mapped[0] == '/' ? "" : "./");
  return TextAppend(path, capacity, mapped) && TextAppend(path, capacity, kIndexExtension);
}

void AppendResult(std::string& page, sqlite3_stmt* row) {
  const auto column = [row](int index) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
    return std::string_view(text ? text : "",
                            static_cast<size_t>(sqlite3_column_bytes(row, index)));
  };
  const std::string_view path = column(0), extract = column(2);
  std::string_view title = column(1);
  if (title.empty()) title = path.substr(path.rfind('/') + 1);   // npos + 1 is 0
  page += "<LI><A HREF=\"";
  AppendUrlPath(page, path);
  page += "\">";
  AppendHtmlEscaped(page, title);
  page += "</A><BR>\n";
  AppendMarkedExtract(page, extract);
  page += "\n";
}

// Writes the body of the page after its heading. Returns the exit code.
int AppendSearchResults(std::string& page, const SearchRequest& request) {
  if (request.index == nullptr || request.index[0] == '\0') {
    AppendParagraph(page, kTextNoIndexNamed);
    return kExitFailure;
  }
  char path[kLinuxPathCapacity];
  char reason[kReasonCapacity] = "the path is too long";
  IndexDatabase index;
  if (!IndexFilePath(request.index, path, sizeof path) ||
      OpenIndexForReading(path, index, reason, sizeof reason) != 0) {
    AppendIndexUnreadable(page, request.index, reason);
    return kExitFailure;
  }
  std::string expression;
  if (BuildSearchExpression(request.words, request.wordCount, expression) == 0) {
    AppendParagraph(page, kTextNoWords);
    return kExitSuccess;
  }
  AppendWordsSearched(page, request);

  IndexStatement count(index.connection, kCountSql);
  if (count.result == SQLITE_OK)
    sqlite3_bind_text64(count.statement, 1, expression.data(), expression.size(),
                        SQLITE_STATIC, SQLITE_UTF8);
  if (count.result != SQLITE_OK || sqlite3_step(count.statement) != SQLITE_ROW) {
    AppendIndexUnreadable(page, request.index, sqlite3_errmsg(index.connection));
    return kExitFailure;
  }
  const long long found = sqlite3_column_int64(count.statement, 0);
  if (found == 0) {
    AppendParagraph(page, kTextNothingMatched);
    return kExitSuccess;
  }
  char summary[128];
  if (found == 1) TextAssign(summary, kTextOneFound);
  else TextAssignFormat(summary, sizeof summary, kTextManyFound, found);
  if (found > kMostResults) TextAppendFormat(summary, sizeof summary, kTextBestShown, kMostResults);
  AppendParagraph(page, summary);

  IndexStatement search(index.connection, kSearchSql);
  if (search.result == SQLITE_OK) {
    sqlite3_bind_text64(search.statement, 1, expression.data(), expression.size(),
                        SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int(search.statement, 2, kExtractWords);
    sqlite3_bind_int(search.statement, 3, kMostResults);
  }
  page += "<OL>\n";
  int step = search.result == SQLITE_OK ? sqlite3_step(search.statement) : search.result;
  for (; step == SQLITE_ROW; step = sqlite3_step(search.statement)) AppendResult(page, search.statement);
  page += "</OL>\n";
  if (step != SQLITE_DONE) {
    AppendIndexUnreadable(page, request.index, sqlite3_errmsg(index.connection));
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader who gives up closes the pipe; the write then fails and the program ends.
  signal(SIGPIPE, SIG_IGN);
  const SearchRequest request = ReadCommandLine(argc, argv);
  std::string page = "<HTML>\n<HEAD><TITLE>";
  AppendHtmlEscaped(page, request.title);
  page += "</TITLE></HEAD>\n<BODY>\n<H1>";
  AppendHtmlEscaped(page, request.title);
  page += "</H1>\n";
  const int exitCode = AppendSearchResults(page, request);
  page += "</BODY>\n</HTML>\n";
  const bool written = fwrite(page.data(), 1, page.size(), stdout) == page.size();
  return fflush(stdout) == 0 && written ? exitCode : kExitFailure;
}

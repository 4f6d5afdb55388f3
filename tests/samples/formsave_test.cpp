// formsave as built: which path informations name an acceptable data file and what each
// refusal answers, the bytes of the record it appends for GET and POST submissions, the
// input limit, and the page it answers when the file cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/samples/sample_runner.h"
#include "tests/support/temp_root.h"

namespace {

// Submits forms to formsave and checks both results: the page on standard output and the bytes
// left in the data files. The fixture lays out the files once per test, and table rows within a
// test share them, so the row checkers first put the writable files they examine back to their old
// contents. Expected pages come from the constants and builders below, and expected file contents
// are the old contents followed by what Record builds from the submitted environment.
const std::string kHeader = "Content-type: text/html\r\n\r\n";
// The page constants are built from kHeader at start-up in order of definition, so kHeader has to
// stay above them.
const std::string kAcceptedPage = kHeader +
    "<HEAD><TITLE>Submitted OK</TITLE></HEAD>\r\n"
    "<BODY>The information you supplied has been accepted.</BODY>\r\n";
const std::string kNoFilenamePage = kHeader +
    "<HEAD><TITLE>Error - no filename</TITLE></HEAD>\r\n"
    "<BODY><H1>Error - no filename</H1>\r\n"
    "There is no PATH_INFO supplied.  Please modify the action parameter in your form.\r\n"
    "</BODY>\r\n";
const std::string kFileErrorPage = kHeader +
    "<HEAD><TITLE>Server file I/O error</TITLE></HEAD>\r\n"
    "<BODY>The information you supplied could not be\r\n"
    "accepted due to a file I/O error at the server.</BODY>\r\n";

// The page builders insert shown unchanged, so callers pass the name as the program prints it. A
// plain "/" appears as a back slash, one decoded from "%2F" stays a "/", and markup characters
// appear as entities.
std::string UnacceptablePage(const std::string& shown) {
  return kHeader +
         "<HEAD><TITLE>Error - Filename unacceptable</TITLE></HEAD>\r\n"
         "<BODY><H1>Error - Filename unacceptable</H1>\r\n"
         "The file " + shown + " is not acceptable.\r\n</BODY>\r\n";
}
std::string CannotAccessPage(const std::string& shown) {
  return kHeader +
         "<HEAD><TITLE>Error - cannot access file</TITLE></HEAD>\r\n"
         "<BODY><H1>Error - cannot access file</H1>\r\n"
         "The file " + shown + " could not be accessed.\r\n</BODY>\r\n";
}
std::string CannotOpenPage(const std::string& shown) {
  return kHeader +
         "<HEAD><TITLE>Error - cannot open file</TITLE></HEAD>\r\n"
         "<BODY><H1>Error - cannot open file</H1>\r\n"
         "The file " + shown + " could not be opened.\r\n</BODY>\r\n";
}

// The record appended for a submission made with this environment and these field lines.
std::string Record(const std::vector<std::string>& environment, const std::string& fields) {
  // The separator lines end in a bare "\n" but the environment entries in "\r\n", and the
  // comparison is byte for byte. The entry "A=1" with the fields "a = 1\n" gives
  // "======\nA=1\r\n------\na = 1\n".
  std::string record = "======\n";
  for (const std::string& entry : environment) record += entry + "\r\n";
  return record + "------\n" + fields;
}

// Not empty, so that a file truncated instead of appended to fails the comparison.
constexpr const char* kOldContents = "earlier records\n";

// A data directory (the program's current directory) below a fresh root, with the data
// files the cases name, each holding kOldContents, and one file outside it.
class FormSaveTest : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* file : kWritableFiles) ASSERT_TRUE(WriteWholeFile(Data(file), kOldContents));
    ASSERT_TRUE(WriteWholeFile(Data("readonly.hfo"), kOldContents));
    // Without a write bit the file is expected to end in the cannot access page, although its name
    // is acceptable.
    ASSERT_EQ(0, chmod(Data("readonly.hfo").c_str(), 0444));
    // Lies beside www, so "../outside.hfo" seen from the program's directory is a real file. If
    // the name check let it through, the changed contents would show it.
    ASSERT_TRUE(WriteWholeFile(root.Below("outside.hfo"), kOldContents));
    // A directory with an acceptable name passes the access check but cannot be opened for
    // writing, which is how the table reaches kCannotOpen.
    ASSERT_EQ(0, mkdir(Data("folder.hfo").c_str(), 0755));
  }

  std::string Data(const std::string& relative) const { return root.Below("www/" + relative); }

  SampleOutcome Submit(const std::vector<std::string>& environment, const std::string& input = "") {
    return RunSample({"formsave", {"formsave"}, environment, input, root.Below("www")}, root.Path());
  }

  // Some of these names must be refused, such as ".hfo", "guest.txt" and "guest.hfox". They exist
  // and are writable, so only the name check can turn them down, and a wrongly accepted one shows
  // up as changed contents.
  static constexpr const char* kWritableFiles[] = {
      "data/guest.hfo", "data/MIXED.HfO", "a.hfo", ".hfo", "guest.txt", "guest.hfox",
      "data/x.hfo"};
  TempRoot root;
};

// ---- Which names are accepted ---------------------------------------------------------

enum class Answer { kAccepted, kNoFilename, kUnacceptable, kCannotAccess, kCannotOpen };

// hasPathInfo separates a missing PATH_INFO from an empty one, since the two get different pages:
// the first has no filename, the second an unacceptable empty one.
struct NameCase {
  std::string label;
  bool hasPathInfo;
  std::string pathInfo;
  Answer answer;
  std::string shownOrAppended;  // the name on the error page, or the file appended to
};

// Submits one row with the field a=1, compares the page, then compares each data file, so that a
// correct page cannot hide a write to the wrong place.
void CheckName(FormSaveTest* test, const NameCase& c) {
  SCOPED_TRACE(c.label);
  // Rows share the fixture, and data/guest.hfo and data/x.hfo are each accepted in two rows;
  // without this reset the second row would find two records.
  for (const char* file : FormSaveTest::kWritableFiles) {
    ASSERT_TRUE(WriteWholeFile(test->Data(file), kOldContents));
  }
  std::vector<std::string> environment{"REQUEST_METHOD=GET", "QUERY_STRING=a=1"};
  // The same vector is later given to Record, so the expected record lists PATH_INFO last, in the
  // order submitted.
  if (c.hasPathInfo) environment.push_back("PATH_INFO=" + c.pathInfo);
  const SampleOutcome outcome = test->Submit(environment);
  EXPECT_EQ(0, outcome.exitCode);
  std::string expected;
  switch (c.answer) {
    case Answer::kAccepted: expected = kAcceptedPage; break;
    case Answer::kNoFilename: expected = kNoFilenamePage; break;
    case Answer::kUnacceptable: expected = UnacceptablePage(c.shownOrAppended); break;
    case Answer::kCannotAccess: expected = CannotAccessPage(c.shownOrAppended); break;
    case Answer::kCannotOpen: expected = CannotOpenPage(c.shownOrAppended); break;
  }
  EXPECT_EQ(expected, outcome.output);

  // Only an accepted name changes a file, and only the one it names.
  std::vector<std::string> files(std::begin(FormSaveTest::kWritableFiles),
                                 std::end(FormSaveTest::kWritableFiles));
  files.push_back("readonly.hfo");
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // The name alone does not decide: in the "guest.txt" row shownOrAppended equals an existing
    // file but is only the text on the error page, and that file must stay unchanged.
    const bool named = c.answer == Answer::kAccepted && file == c.shownOrAppended;
    EXPECT_EQ(named ? kOldContents + Record(environment, "a = 1\n") : kOldContents,
              ReadWholeFile(test->Data(file)));
  }
  EXPECT_EQ(kOldContents, ReadWholeFile(test->root.Below("outside.hfo")));
}

// "/" in a text written as "%2F" each, so that it survives as a "/" after decoding.
std::string EncodeSlashes(const std::string& text) {
  std::string encoded;
  for (char c : text) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  return encoded;
}

TEST_F(FormSaveTest, NamesAreCheckedBeforeAnyFileIsOpened) {
  const std::string outside = root.Below("outside.hfo");
  // One leading separator is removed before the name is checked. So "//data/guest.hfo" still
  // begins with a separator and is refused, and "/.hfo" counts as four characters, one fewer than
  // the accepted "/a.hfo". The rows with a space or tab ahead of a separator check that leading
  // blanks do not hide it.
  const std::vector<NameCase> cases = {
      {"a name below the data directory", true, "/data/guest.hfo", Answer::kAccepted, "data/guest.hfo"},
      {"the extension in any case", true, "/data/MIXED.HfO", Answer::kAccepted, "data/MIXED.HfO"},
      {"five characters are enough", true, "/a.hfo", Answer::kAccepted, "a.hfo"},
      {"back slashes as separators", true, "\\data\\guest.hfo", Answer::kAccepted, "data/guest.hfo"},
      {"an encoded slash inside the name", true, "/data%2Fx.hfo", Answer::kAccepted, "data/x.hfo"},
      {"an encoded name", true, "/data/%78.%68fo", Answer::kAccepted, "data/x.hfo"},
      {"missing PATH_INFO", false, "", Answer::kNoFilename, ""},
      {"empty PATH_INFO", true, "", Answer::kUnacceptable, ""},
      {"a parent folder", true, "/../outside.hfo", Answer::kUnacceptable, "..\\outside.hfo"},
      {"a parent folder inside", true, "/data/../../outside.hfo", Answer::kUnacceptable,
       "data\\..\\..\\outside.hfo"},
      {"an encoded parent folder", true, "/%2E%2e/outside.hfo", Answer::kUnacceptable, "..\\outside.hfo"},
      {"a drive letter", true, "/c:/guest.hfo", Answer::kUnacceptable, "c:\\guest.hfo"},
      {"an encoded colon", true, "/data%3Aguest.hfo", Answer::kUnacceptable, "data:guest.hfo"},
      {"four characters", true, "/.hfo", Answer::kUnacceptable, ".hfo"},
      {"another extension", true, "/guest.txt", Answer::kUnacceptable, "guest.txt"},
      {"an extension that only begins alike", true, "/guest.hfox", Answer::kUnacceptable, "guest.hfox"},
      {"a second leading separator", true, "//data/guest.hfo", Answer::kUnacceptable,
       "\\data\\guest.hfo"},
      {"a separator after spaces", true, "/  %5Cdata/guest.hfo", Answer::kUnacceptable,
       "  \\data\\guest.hfo"},
      {"a separator after a tab", true, "/%09\\data\\guest.hfo", Answer::kUnacceptable,
       "\t\\data\\guest.hfo"},
      {"an absolute Linux path", true, "/" + EncodeSlashes(outside), Answer::kUnacceptable, outside},
      {"an absolute Linux path after a space", true, "/ " + EncodeSlashes(outside),
       Answer::kUnacceptable, " " + outside},
      {"a file that does not exist", true, "/data/missing.hfo", Answer::kCannotAccess,
       "data\\missing.hfo"},
      {"a folder that does not exist", true, "/nowhere/guest.hfo", Answer::kCannotAccess,
       "nowhere\\guest.hfo"},
      {"a read-only file", true, "/readonly.hfo", Answer::kCannotAccess, "readonly.hfo"},
      {"a folder", true, "/folder.hfo", Answer::kCannotOpen, "folder.hfo"},
      {"markup in the name is shown, not obeyed", true, "/<b>&%22x%22.hfo", Answer::kCannotAccess,
       "&lt;b&gt;&amp;&quot;x&quot;.hfo"},
  };
  for (const NameCase& c : cases) CheckName(this, c);
  // Neither name is in the list CheckName compares, and opening a file for appending could have
  // created the first, so their absence is checked here.
  EXPECT_FALSE(std::filesystem::exists(Data("data/missing.hfo")));
  EXPECT_FALSE(std::filesystem::exists(Data("nowhere")));
}

TEST_F(FormSaveTest, NameLongerThanAnyPathIsRefusedNotCut) {
  // Cut to the longest path Linux takes, this name would end in ".hfo" and be accepted.
  const std::string pathInfo = "/" + std::string(4091, 'x') + ".hfo" + "/more";
  const SampleOutcome outcome = Submit({"REQUEST_METHOD=GET", "PATH_INFO=" + pathInfo});
  EXPECT_EQ(0, outcome.exitCode);
  // Only the name on the page is cut. After the leading slash it has 4091 + 4 + 5 = 4100
  // characters, of which the page shows the first 4091 + 4 = 4095.
  EXPECT_EQ(UnacceptablePage(std::string(4091, 'x') + ".hfo"), outcome.output);
}

// ---- The record -----------------------------------------------------------------------

struct RecordCase {
  std::string label;
  std::vector<std::string> environment;  // PATH_INFO=/data/guest.hfo is added first
  std::string input;
  std::string fields;                    // the field lines expected after "------"
};

// Each row expects the accepted page, even when no field can be read: such a submission still
// appends its environment and an empty field section.
void CheckRecord(FormSaveTest* test, const RecordCase& c) {
  SCOPED_TRACE(c.label);
  ASSERT_TRUE(WriteWholeFile(test->Data("data/guest.hfo"), kOldContents));
  std::vector<std::string> environment{"PATH_INFO=/data/guest.hfo"};
  // PATH_INFO goes in first and the same vector feeds both Submit and Record, so the record must
  // keep the order of submission.
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  const SampleOutcome outcome = test->Submit(environment, c.input);
  EXPECT_EQ(0, outcome.exitCode);
  EXPECT_EQ(kAcceptedPage, outcome.output);
  EXPECT_EQ(kOldContents + Record(environment, c.fields), ReadWholeFile(test->Data("data/guest.hfo")));
}

const char* const kForm = "CONTENT_TYPE=application/x-www-form-urlencoded";

TEST_F(FormSaveTest, RecordHoldsTheEnvironmentAndTheDecodedFields) {
  // One query covers the splitting rules. "+" stays, CR and LF each become a space, "flag" has no
  // "=" and is skipped, and the empty piece between "&&" gives nothing. Fields split at the first
  // "=" before decoding, so "x=a%26b%3Dc=d" gives the value "a&b=c=d". An empty name or value is
  // still written.
  const std::string query = "name=Ann+Lee&msg=hi%0D%0Athere&flag&x=a%26b%3Dc=d&=nameless&e=&&last=1";
  const std::string fields =
      "name = Ann+Lee\nmsg = hi  there\nx = a&b=c=d\n = nameless\ne = \nlast = 1\n";
  // Holds line ends and an "&" because a raw body is neither split nor converted: the record
  // repeats it after "Input = " and adds one "\n".
  const std::string body = "line one\nline two&x=y\r\n";
  // In the percent row, "%41%4a%4G" gives "A", "J" and "4G", as the last "%" lacks two hex digits.
  // CONTENT_LENGTH is an upper bound: with "a=1&b=2", 3 yields only the first field and 100 yields
  // both. A negative length reads nothing, yet a raw POST still writes its "Input = " line.
  const std::vector<RecordCase> cases = {
      {"GET", {"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "SERVER_NAME=www"}, "", fields},
      {"GET in lower case", {"REQUEST_METHOD=get", "QUERY_STRING=a=1"}, "", "a = 1\n"},
      {"GET without a query", {"REQUEST_METHOD=GET"}, "", ""},
      {"GET ignores standard input", {"REQUEST_METHOD=GET"}, "a=1", ""},
      {"percent signs without two digits are dropped",
       {"REQUEST_METHOD=GET", "QUERY_STRING=p=50%&q=%zz&r=%4&s=%41%4a%4G"}, "",
       "p = 50\nq = zz\nr = 4\ns = AJ4G\n"},
      {"a line end in a name", {"REQUEST_METHOD=GET", "QUERY_STRING=na%0Ame%0D=v"}, "", "na me  = v\n"},
      {"POST form-encoded",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(query.size()), kForm}, query, fields},
      {"POST with the type in another case",
       {"REQUEST_METHOD=post", "CONTENT_LENGTH=3", "CONTENT_TYPE=Application/X-WWW-Form-URLEncoded"},
       "a=1", "a = 1\n"},
      {"POST raw",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()), "CONTENT_TYPE=text/plain"},
       body, "Input = " + body + "\n"},
      {"POST takes CONTENT_LENGTH bytes only", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3", kForm},
       "a=1&b=2", "a = 1\n"},
      {"POST stops at the end of input", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=100", kForm},
       "a=1&b=2", "a = 1\nb = 2\n"},
      {"POST without CONTENT_LENGTH", {"REQUEST_METHOD=POST", kForm}, "a=1", ""},
      {"POST with a negative CONTENT_LENGTH", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=-5",
       "CONTENT_TYPE=text/plain"}, "a=1", "Input = \n"},
      {"POST without CONTENT_TYPE", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3"}, "a=1", ""},
      {"another method", {"REQUEST_METHOD=PUT", "QUERY_STRING=a=1", "CONTENT_LENGTH=3", kForm},
       "a=1", ""},
      {"no method", {"QUERY_STRING=a=1"}, "", ""},
  };
  for (const RecordCase& c : cases) CheckRecord(this, c);
}

TEST_F(FormSaveTest, AtMost4095BytesOfInputAreUsed) {
  const std::string longValue = "v=" + std::string(5000, 'x');
  const std::string longBody(5000, 'b');
  // The limit counts "v=" as well, which leaves 4095 - 2 = 4093 letters. In the third row "v=" and
  // 4091 letters fill 4093 bytes, so only "&a" of the next field fits, and "a" without "=" is
  // skipped. The huge CONTENT_LENGTH is 10000 times 2 to the 64th, so a value wrapping at 64 bits
  // would come out as 0; it has to count as large and be held to the limit.
  const std::vector<RecordCase> cases = {
      {"a query", {"REQUEST_METHOD=GET", "QUERY_STRING=" + longValue}, "",
       "v = " + std::string(4093, 'x') + "\n"},
      {"a query of exactly 4095", {"REQUEST_METHOD=GET", "QUERY_STRING=" + longValue.substr(0, 4095)},
       "", "v = " + std::string(4093, 'x') + "\n"},
      {"a field after the limit", {"REQUEST_METHOD=GET", "QUERY_STRING=" + longValue.substr(0, 4093) +
       "&after=1"}, "", "v = " + std::string(4091, 'x') + "\n"},
      {"a raw body", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5000", "CONTENT_TYPE=text/plain"},
       longBody, "Input = " + std::string(4095, 'b') + "\n"},
      {"a length beyond any number",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=184467440737095516160000", "CONTENT_TYPE=text/plain"},
       longBody, "Input = " + std::string(4095, 'b') + "\n"},
      {"a form body", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5002", kForm}, longValue,
       "v = " + std::string(4093, 'x') + "\n"},
  };
  for (const RecordCase& c : cases) CheckRecord(this, c);
}

TEST_F(FormSaveTest, SubmissionsAppendOneRecordEach) {
  const std::vector<std::string> first{"PATH_INFO=/data/guest.hfo", "REQUEST_METHOD=GET",
                                       "QUERY_STRING=n=1"};
  const std::vector<std::string> second{"PATH_INFO=/data/guest.hfo", "REQUEST_METHOD=GET",
                                        "QUERY_STRING=n=2"};
  // Nothing resets the file between the two submissions, so the comparison below shows that the
  // second record follows the first and that both follow the old contents.
  EXPECT_EQ(kAcceptedPage, Submit(first).output);
  EXPECT_EQ(kAcceptedPage, Submit(second).output);
  EXPECT_EQ(kOldContents + Record(first, "n = 1\n") + Record(second, "n = 2\n"),
            ReadWholeFile(Data("data/guest.hfo")));
}

TEST_F(FormSaveTest, WriteFailureAnswersTheFileErrorPage) {
  // A data file that the administrator linked to a device whose writes always fail.
  ASSERT_EQ(0, symlink("/dev/full", Data("full.hfo").c_str()));
  // The link has an acceptable name and /dev/full can be opened for writing, so the failure comes
  // only with the data, and with buffered output perhaps not before the flush or close. The error
  // is reported by the page alone; the exit code stays 0.
  const SampleOutcome outcome =
      Submit({"PATH_INFO=/full.hfo", "REQUEST_METHOD=GET", "QUERY_STRING=a=1"});
  EXPECT_EQ(0, outcome.exitCode);
  EXPECT_EQ(kFileErrorPage, outcome.output);
}

}  // namespace

// Scripts of the types ProgramTypes lists, run by the running server: through their
// interpreter or by themselves, for every method and with or without a query, the query's
// words after the script, extra path information, HEAD answered by the head alone, the
// lines that are refused with their events; and the variables ProgramVariables adds, for
// programs and include documents alike.
#include <initializer_list>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/server/response/expected_answers.h"

namespace {

constexpr const char* kParametersKey =
    "'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters'";
constexpr uint32_t kEventProgramTypeRelative = 0x80000038;
constexpr uint32_t kEventProgramTypeOwnHandling = 0x80000039;
constexpr uint32_t kEventProgramTypeMalformed = 0x8000003A;

const std::string kOkHead = "HTTP/1.0 200 OK\r\n" + ExpectedStandardHeaders("");

// Run by /bin/sh (not executable itself): its own path, its words, and what it was sent.
constexpr const char* kArgumentsScript =
    "printf 'Content-type: text/plain\\r\\nX-Script: yes\\r\\n\\r\\n'\n"
    "printf '0=%s\\n' \"$0\"\n"
    "for word in \"$@\"; do printf '[%s]\\n' \"$word\"; done\n"
    "printf 'method=%s info=%s query=%s\\n' \"$REQUEST_METHOD\" \"$PATH_INFO\" \"$QUERY_STRING\"\n"
    "if [ -n \"$CONTENT_LENGTH\" ]; then printf 'body='; head -c \"$CONTENT_LENGTH\"; fi\n";

constexpr const char* kEnvironmentScript =
    "#!/bin/sh\n"
    "printf 'Content-type: text/plain\\r\\n\\r\\n'\n"
    "env | sort\n";

class ProgramTypesTest : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    ASSERT_TRUE(WriteWholeFile(site + "/cgi/args.sh", kArgumentsScript));
    ASSERT_TRUE(WriteExecutable(site + "/cgi/env.cgi", kEnvironmentScript));
    ASSERT_TRUE(WriteExecutable(site + "/cgi/prog.exe", kEnvironmentScript));
    ASSERT_TRUE(WriteWholeFile(site + "/cgi/tool.py", "print('source')\n"));
  }

  void SetTypes(const std::string& lines) {
    const ProgramRun set = Ntctl(std::string("reg set ") + kParametersKey +
                                 " ProgramTypes REG_MULTI_SZ " + lines);
    ASSERT_EQ(0, set.exitCode) << set.output;
  }
  void SetVariables(int value) {
    const ProgramRun set = Ntctl(std::string("reg set ") + kParametersKey +
                                 " ProgramVariables REG_DWORD " + std::to_string(value));
    ASSERT_EQ(0, set.exitCode) << set.output;
  }

  std::string Exchange(const std::string& method, const std::string& url,
                       const std::string& body = "") {
    std::string request = method + " " + url + " HTTP/1.0\r\n";
    if (!body.empty()) request += "Content-length: " + std::to_string(body.size()) + "\r\n";
    return ExchangeRaw(port, request + "\r\n" + body);
  }
};

TEST_F(ProgramTypesTest, ListedScriptsRunForEveryMethodWithTheirWordsAfterTheScript) {
  SetTypes("'SH=/bin/sh' 'CGI='");
  StartService();
  const std::string script = site + "/cgi/args.sh";
  const std::string head = kOkHead + "Content-type: text/plain\r\nX-Script: yes\r\n\r\n";
  struct Row {
    const char* method;
    const char* url;
    std::string body;
    std::string answer;
  } rows[] = {
      {"GET", "/cgi/args.sh", "", head + "0=" + script + "\nmethod=GET info= query=\n"},
      {"GET", "/cgi/ARGS.SH?x=1", "", ExpectedError10(404, "The requested URL was not found")},
      // Words that an interpreter would take for its options arrive after the script.
      {"GET", "/cgi/args.sh?-e+exit%201", "",
       head + "0=" + script + "\n[-e]\n[exit]\n[1]\nmethod=GET info= query=-e+exit%201\n"},
      {"GET", "/cgi/args.sh/extra/p%41th?a=b", "",
       head + "0=" + script + "\nmethod=GET info=/extra/pAth query=a=b\n"},
      {"POST", "/cgi/args.sh", "field=value",
       head + "0=" + script + "\nmethod=POST info= query=\nbody=field=value"},
      {"HEAD", "/cgi/args.sh?q", "", head},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.url);
    EXPECT_EQ(row.answer, Exchange(row.method, row.url, row.body));
  }
  // A script that runs itself sees the variables like any program.
  const std::string own = Exchange("GET", "/cgi/env.cgi");
  EXPECT_EQ(0u, own.rfind(kOkHead + "Content-type: text/plain\r\n\r\n", 0)) << own;
  EXPECT_NE(own.find("\nSCRIPT_NAME=cgi\\env.cgi\n"), std::string::npos) << own;
  EXPECT_EQ(std::string::npos, own.find("SCRIPT_FILENAME=")) << own;
}

TEST_F(ProgramTypesTest, RefusedLinesAreReportedAndTheirFilesKeepTheirOldHandling) {
  SetTypes("'PY=python3' 'EXE=/bin/sh' 'SH' 'SH=/bin/sh'");
  StartService();
  EXPECT_EQ(1u, CountEvents(kEventProgramTypeRelative)) << EventsText();
  EXPECT_EQ(1u, CountEvents(kEventProgramTypeOwnHandling)) << EventsText();
  EXPECT_EQ(1u, CountEvents(kEventProgramTypeMalformed)) << EventsText();
  EXPECT_NE(EventsText().find("Program type \"PY=python3\" left out"), std::string::npos)
      << EventsText();
  // The refused types are documents still; a program without a query is its file, for
  // GET and HEAD, whatever the list says; the line in use still works.
  const std::string python = Exchange("GET", "/cgi/tool.py");
  EXPECT_NE(python.find("\r\n\r\nprint('source')\n"), std::string::npos) << python;
  const std::string program = Exchange("GET", "/cgi/prog.exe");
  EXPECT_NE(program.find("\r\n\r\n" + std::string(kEnvironmentScript)), std::string::npos)
      << program;
  EXPECT_EQ(std::string::npos, Exchange("HEAD", "/cgi/prog.exe").find("SCRIPT_NAME"));
  EXPECT_NE(Exchange("GET", "/cgi/args.sh").find("method=GET"), std::string::npos);
}

TEST_F(ProgramTypesTest, ProgramVariablesGiveTodaysVariablesToProgramsAndIncludes) {
  SetTypes("'CGI='");
  SetVariables(1);
  ASSERT_TRUE(WriteWholeFile(site + "/docs/page.htp",
                             "<!--#echo var=\"SCRIPT_NAME\"-->|"
                             "<!--#echo var=\"SCRIPT_FILENAME\"-->|"
                             "<!--#echo var=\"REQUEST_URI\"-->"));
  StartService();
  const std::string answer = Exchange("GET", "/cgi/env.cgi/docs/x%20y?a=1&b=%2F");
  for (const std::string& line : std::initializer_list<std::string>{
           "DOCUMENT_ROOT=" + site,
           "PATH_INFO=/docs/x y",
           "PATH_TRANSLATED=" + site + "/docs/x y",
           "QUERY_STRING=a=1&b=%2F",
           "REDIRECT_STATUS=200",
           "REQUEST_URI=/cgi/env.cgi/docs/x%20y?a=1&b=%2F",
           "SCRIPT_FILENAME=" + site + "/cgi/env.cgi",
           "SCRIPT_NAME=/cgi/env.cgi",
           "SERVER_ADDR=127.0.0.1",
       }) {
    EXPECT_NE(answer.find("\n" + line + "\n"), std::string::npos) << line << "\n" << answer;
  }
  EXPECT_NE(answer.find("\nREMOTE_PORT="), std::string::npos) << answer;
  // The same variables for the programs of old, named by their URL too.
  EXPECT_NE(Exchange("GET", "/cgi/prog.exe?").find("\nSCRIPT_NAME=/cgi/prog.exe\n"),
            std::string::npos);
  EXPECT_EQ(kOkHead.substr(0, 17), Exchange("GET", "/docs/page.htp?q").substr(0, 17));
  const std::string page = Exchange("GET", "/docs/page.htp?q");
  EXPECT_NE(page.find("\r\n\r\n/docs/page.htp|" + site + "/docs/page.htp|/docs/page.htp?q"),
            std::string::npos)
      << page;
}

}  // namespace

// Programs and batch files run by the running server for real requests: arguments and
// environment, query texts that a shell would read as commands, the program's header
// block turned into the answer, redirects, request bodies, HTTP/0.9, the sample programs,
// and programs that misbehave (silent, hung, gone at once, lingering) without leaking a
// descriptor or a process.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "common/settings.h"
#include "tests/e2e/harness.h"
#include "tests/server/response/expected_answers.h"

namespace {

// It stops before the blank line, so a test can append the program's own header lines, the blank
// line and the body to form a whole expected answer.
const std::string kOkHead = "HTTP/1.0 200 OK\r\n" + ExpectedStandardHeaders("");

// Prints its arguments, one a line between brackets, and the variables that tests ask
// about. The header block ends with CR LF CR LF.
constexpr const char* kArgumentsProgram =
    "#!/bin/sh\n"
    "printf 'Content-type: text/plain\\r\\n\\r\\n'\n"
    "for word in \"$@\"; do printf '[%s]\\n' \"$word\"; done\n"
    "printf 'query=%s\\n' \"$QUERY_STRING\"\n";

// Sorted "NAME=value" lines, so a test can look for a whole line or walk through them all.
constexpr const char* kEnvironmentProgram =
    "#!/bin/sh\n"
    "printf 'Content-type: text/plain\\r\\n\\r\\n'\n"
    "env | sort\n";

// Puts small shell scripts into the site under program names and asks for them over a raw
// connection. The tests call StartService themselves, so they can add programs or save settings
// before the server runs.
class CgiProgramTest : public KoraxTest {
 protected:
  // The base class goes first, because root and site are used right after it. The same script is
  // written as .exe and as .bat, so one set of expected words covers both kinds.
  void SetUp() override {
    KoraxTest::SetUp();
    // Forms the path and creates nothing. If the file exists later, some query text ran as a
    // command.
    marker = root.Below("marker");
    Program("cgi/args.exe", kArgumentsProgram);
    Program("cgi/args.bat", kArgumentsProgram);
    Program("cgi/env.exe", kEnvironmentProgram);
    ASSERT_TRUE(WriteWholeFile(site + "/docs/target.htm", "<P>the target document"));
  }

  // A failed ASSERT leaves this helper and not the calling test, so the path in the message tells
  // which program is absent when later checks fail.
  void Program(const std::string& relative, const std::string& text) {
    ASSERT_TRUE(WriteExecutable(site + "/" + relative, text)) << relative;
  }

  // Extra header lines must each end with CR LF, since the blank line that closes the request is
  // appended directly after them.
  std::string Get(const std::string& url, const std::string& headers = "") {
    return ExchangeRaw(port, "GET " + url + " HTTP/1.0\r\n" + headers + "\r\n");
  }

  // The length is taken from the string and not from a terminator, so bodies with zero bytes are
  // sent whole.
  std::string Post(const std::string& url, const std::string& body,
                   const std::string& type = "application/octet-stream") {
    return ExchangeRaw(port, "POST " + url + " HTTP/1.0\r\nContent-type: " + type +
                                 "\r\nContent-length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body);
  }

  // Gives "" for an answer without a header block as well as for one with an empty body, so a test
  // for no answer at all compares the raw text instead.
  static std::string Body(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }

  std::string marker;
};

// Words part at "+", and an escaped plus stays inside its word: "one%2Btwo" arrives as the single
// argument "one+two", while QUERY_STRING keeps the text as it was sent. An "=" in the query means
// no arguments.
TEST_F(CgiProgramTest, QueryWithoutEqualsBecomesArgumentsAndWithEqualsDoesNot) {
  StartService();
  struct Row {
    const char* url;
    std::string body;
  } rows[] = {
      {"/cgi/args.exe?a=b", "query=a=b\n"},
      {"/cgi/args.exe?hello+world", "[hello]\n[world]\nquery=hello+world\n"},
      {"/cgi/args.exe?", "query=\n"},
      {"/cgi/args.exe?one%2Btwo", "[one+two]\nquery=one%2Btwo\n"},
      {"/cgi/args.bat?hello+world", "[hello]\n[world]\nquery=hello+world\n"},
      {"/cgi/ARGS.BAT?x", ""},   // names compare as the file system does: not found
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const std::string answer = Get(row.url);
    // An empty body marks the row whose program must not be found; a row that runs has at least
    // its "query=" line.
    if (row.body.empty()) {
      EXPECT_EQ(ExpectedError10(404, "The requested URL was not found"), answer);
      continue;
    }
    EXPECT_EQ(kOkHead + "Content-type: text/plain\r\n\r\n" + row.body, answer);
  }
}

// The arguments are checked as the program received them, and the marker file shows whether a
// shell acted on any of them. An escaped blank parts words just as "+" does, so "x;touch%20" and
// the path arrive as "x;touch" and the path, while an escaped newline stays inside its word.
TEST_F(CgiProgramTest, ShellTextInAQueryRunsNothingAndArrivesAsWords) {
  StartService();
  // Each word a shell would act on; none may create the marker file.
  const std::string touch = "touch%20" + marker;
  // The words column holds the beginning of the expected body, in the bracketed form that the
  // script prints.
  struct Row {
    const char* name;
    std::string query;
    std::string words;
  } rows[] = {
      {"semicolon", "x;" + touch, "[x;touch]\n[" + marker + "]\n"},
      {"command substitution", "$(" + touch + ")", "[$(touch]\n[" + marker + ")]\n"},
      {"backquotes", "%60" + touch + "%60", "[`touch]\n[" + marker + "`]\n"},
      {"single quotes", "'a'%20'b", "['a']\n['b]\n"},
      {"newline", "x%0A" + touch, "[x\ntouch]\n[" + marker + "]\n"},
      {"dollar variable", "$HOME", "[$HOME]\n"},
      {"double quotes group words as NT reads them", "%22a+b%22+c", "[a b]\n[c]\n"},
      {"an escaped pipe and redirection", "a%7Cb+%3E" + marker, "[a|b]\n[>" + marker + "]\n"},
  };
  for (const char* program : {"/cgi/args.exe", "/cgi/args.bat"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(program) + ": " + row.name);
      const std::string answer = Get(std::string(program) + "?" + row.query);
      // Compares the leading part alone, because the script prints its "query=" line after the
      // words.
      EXPECT_EQ(row.words, Body(answer).substr(0, row.words.size()));
    }
  }
  // A pipe or redirection in a batch file's query is refused outright.
  for (const char* query : {"a|b", "a&b", "a>b", "a<b"}) {
    SCOPED_TRACE(query);
    // These characters are sent unescaped. The escaped pipe and ">" in the table above reach the
    // same batch file as plain words, so the refusal concerns the raw query text, and it has a
    // message of its own, unlike a missing file.
    EXPECT_EQ(ExpectedError10(404, "The requested URL is invalid"),
              Get(std::string("/cgi/args.bat?") + query));
  }
  // A command started by mistake could outlive the answer, so it gets a moment to create the
  // marker before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(0, access(marker.c_str(), F_OK)) << "a query ran a command";
}

// Checks both directions: the variables a program needs are there with exact values, and no line
// falls outside the allowed names, so a variable of the server's own environment that leaked
// through would fail.
TEST_F(CgiProgramTest, EnvironmentHoldsTheRequestAndNothingElseOfTheServer) {
  StartService();
  const std::string body =
      Body(Get("/cgi/env.exe/extra/path?a=b", "Accept: text/html\r\nAccept-Language: en\r\n"
                                              "User-Agent: x\r\n"));
  for (const char* line :
       {"GATEWAY_INTERFACE=CGI/1.1\n", "HTTP_ACCEPT=text/html,en\n", "HTTP_USER_AGENT=x\n",
        "PATH_INFO=/extra/path\n", "QUERY_STRING=a=b\n", "REMOTE_ADDR=127.0.0.1\n",
        "REQUEST_METHOD=GET\n", "SCRIPT_NAME=cgi\\env.exe\n", "SERVER_PROTOCOL=HTTP/1.0\n",
        "SERVER_SOFTWARE=KORAX/1.0\n"}) {
    // The expected lines end in a newline, so a value with something extra behind it does not
    // match. Accept and Accept-Language arrive joined by a comma in HTTP_ACCEPT.
    EXPECT_NE(std::string::npos, body.find(line)) << line << "in:\n" << body;
  }
  EXPECT_NE(std::string::npos, body.find("SERVER_PORT=" + std::to_string(port) + "\n"));
  EXPECT_NE(std::string::npos, body.find("WENDRAKE_ROOT=" + root.Path() + "\n"));
  // Only the variables of a program's world: the shell adds PWD, SHLVL and "_" itself.
  std::istringstream lines(body);
  std::string line;
  // Entries are compared as prefixes. One that ends in "=" admits a single name, while one such as
  // "CONTENT_" admits a whole family; "PATH=" and "PATH_" are separate so that a name like PATHEXT
  // would not pass.
  const std::string allowed[] = {"AUTH_TYPE", "CONTENT_", "GATEWAY_INTERFACE", "HTTP_", "PATH=",
                                 "PATH_", "QUERY_STRING", "REMOTE_", "REQUEST_METHOD",
                                 "SCRIPT_NAME", "SERVER_", "WENDRAKE_ROOT", "ComSpec",
                                 "SystemRoot", "PWD=", "SHLVL=", "_="};
  while (std::getline(lines, line)) {
    bool known = false;
    // A result of 0 from rfind with start 0 means that the line begins with the prefix.
    for (const std::string& prefix : allowed) known = known || line.rfind(prefix, 0) == 0;
    EXPECT_TRUE(known) << line;
  }
  // The client's name is looked up for REMOTE_HOST alone; the log still shows the address.
  const std::string log = WaitForLogLines(1);
  // The log line has to begin with the address itself, followed by a blank.
  EXPECT_EQ(0u, log.rfind("127.0.0.1 ", 0)) << log;
}

// One program for each rule of turning a header block into an answer. All are written before the
// service starts, and the nine requests below match the nine log lines awaited at the end.
TEST_F(CgiProgramTest, HeaderBlockBecomesTheAnswer) {
  // The two blocks lie on either side of the limit on header lines: 98 lines pass and 99 are
  // refused with status 500.
  std::string lines98, lines99;
  for (int i = 0; i < 98; ++i) lines98 += "printf 'X-Line-" + std::to_string(i) + ": v\\r\\n'\n";
  lines99 = lines98 + "printf 'X-Line-98: v\\r\\n'\n";
  // The blank line comes first, so the header block is empty and the standard headers stand alone.
  Program("cgi/empty.exe", "#!/bin/sh\nprintf '\\r\\nthe body'\n");
  // Status replaces the status line. Server, allow and MIME-Version are dropped, whatever their
  // letter case, since the server speaks for those itself; Content-type and X-Own pass through.
  Program("cgi/status.exe",
          "#!/bin/sh\nprintf 'Status: 404 Not found\\r\\nServer: mine\\r\\nallow: x\\r\\n"
          "MIME-Version: 9\\r\\nContent-type: text/html\\r\\nX-Own: kept\\r\\n\\r\\n<P>gone'\n");
  Program("cgi/away.exe", "#!/bin/sh\nprintf 'Location: http://elsewhere.example/x\\r\\n\\r\\n'\n");
  // A local path with a fragment goes back to the client as a redirect, because the part after "#"
  // means something to the browser alone.
  Program("cgi/anchor.exe", "#!/bin/sh\nprintf 'Location: /docs/target.htm#part\\r\\n\\r\\n'\n");
  // A plain local path is answered in place with that document, and the program's own body is
  // dropped.
  Program("cgi/local.exe", "#!/bin/sh\nprintf 'Location: /docs/target.htm\\r\\n\\r\\nignored'\n");
  // Leads to a program that itself names a local path. The second step is not taken, so the answer
  // is 404 and not the target document.
  Program("cgi/twice.exe", "#!/bin/sh\nprintf 'Location: /cgi/local.exe?x=1\\r\\n\\r\\n'\n");
  // Bare LF line ends do not close a header block, so this output counts as having none and is
  // answered with 404.
  Program("cgi/lf.exe", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\nbody\\n'\n");
  Program("cgi/98.exe", "#!/bin/sh\n" + lines98 + "printf '\\r\\nok'\n");
  Program("cgi/99.exe", "#!/bin/sh\n" + lines99 + "printf '\\r\\nok'\n");
  StartService();

  EXPECT_EQ(kOkHead + "\r\nthe body", Get("/cgi/empty.exe?"));
  EXPECT_EQ("HTTP/1.0 404 Not found\r\n" + ExpectedStandardHeaders("") +
                "Content-type: text/html\r\nX-Own: kept\r\n\r\n<P>gone",
            Get("/cgi/status.exe?q"));
  EXPECT_EQ(ExpectedRedirect10("http://elsewhere.example/x"), Get("/cgi/away.exe?"));
  EXPECT_EQ(ExpectedRedirect10("/docs/target.htm#part"), Get("/cgi/anchor.exe?"));
  const std::string local = Get("/cgi/local.exe?");
  EXPECT_EQ(0u, local.rfind("HTTP/1.0 200 OK\r\n", 0)) << local;
  EXPECT_EQ("<P>the target document", Body(local));
  EXPECT_EQ(ExpectedError10(404, "The requested URL was not found"), Get("/cgi/twice.exe?"));
  EXPECT_EQ(ExpectedError10(404, "The requested URL was not found"), Get("/cgi/lf.exe?"));
  const std::string many = Get("/cgi/98.exe?");
  // Checks that the last of the 98 lines is kept and that the body follows straight after it.
  EXPECT_NE(std::string::npos, many.find("X-Line-97: v\r\n\r\nok")) << many;
  EXPECT_EQ(ExpectedError10(500, "Too much header data for server"), Get("/cgi/99.exe?"));
  // The log records the program's own status.
  const std::string log = WaitForLogLines(9);
  // The 7 is the length of the body "<P>gone", without the headers.
  EXPECT_NE(std::string::npos, log.find("\"GET /cgi/status.exe?q HTTP/1.0\" 404 7")) << log;
}

// The request line carries no version, so no status line or standard headers may be added and the
// program's header block stays visible in the output.
TEST_F(CgiProgramTest, Http09GetsTheOutputUnchanged) {
  Program("cgi/raw.exe", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\nraw'\n");
  StartService();
  EXPECT_EQ("Content-type: text/plain\r\n\r\nraw", ExchangeRaw(port, "GET /cgi/raw.exe?x\r\n"));
}

// The checksum covers content and order, and the printed CONTENT_LENGTH shows that the program was
// told the same size. The script also needs to see the end of its input, or md5sum would never
// finish.
TEST_F(CgiProgramTest, RequestBodiesReachTheProgramWhole) {
  // The program reads its whole input, then answers with its size and checksum.
  Program("cgi/sum.exe",
          "#!/bin/sh\nsum=$(md5sum | cut -c1-32)\n"
          "printf 'Content-type: text/plain\\r\\n\\r\\n%s %s' \"$CONTENT_LENGTH\" \"$sum\"\n");
  // This one answers at once and never reads what it was sent.
  Program("cgi/deaf.exe", "#!/bin/sh\nexec 0<&-\nprintf 'Content-type: text/plain\\r\\n\\r\\ndeaf'\n");
  StartService();
  // The sizes include nothing, one byte, both sides of 256, and amounts beyond the 65536 bytes
  // that a Linux pipe holds by default, which must be written while the program reads.
  for (size_t size : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257},
                      size_t{70000}, size_t{1000000}}) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    // The i / 7 term keeps the pattern from repeating after 256 bytes: byte 0 is 0, but byte 256
    // is 33536 + 36, whose low byte is 36. A piece lost, doubled or moved thus changes the
    // checksum.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 131 + i / 7);
    const std::string answer = Post("/cgi/sum.exe", body);
    std::string path = root.Below("body.bin");
    ASSERT_TRUE(WriteWholeFile(path, body));
    const std::string sum = CommandOutput("md5sum < '" + path + "' | cut -c1-32");
    EXPECT_EQ(std::to_string(size) + " " + sum.substr(0, 32), Body(answer));
  }
  // The program closes its input, and three million bytes cannot fit in the pipe. The server's
  // writing has to fail at some point, and the answer must still reach the client.
  EXPECT_EQ("deaf", Body(Post("/cgi/deaf.exe", std::string(3000000, 'z'))));
}

// Runs the built sample programs themselves, copied into the site under .exe names, in place of
// scripts.
TEST_F(CgiProgramTest, SampleProgramsShowWhatTheServerHandsThem) {
  ASSERT_TRUE(WriteExecutable(site + "/cgi/envecho.exe",
                              ReadWholeFile(BuiltProgramDirectory() + "/envecho")));
  ASSERT_TRUE(WriteExecutable(site + "/cgi/formsave.exe",
                              ReadWholeFile(BuiltProgramDirectory() + "/formsave")));
  // The form program is pointed at this file by the path behind its name, so it is made empty
  // beforehand and the record is its whole content.
  ASSERT_TRUE(WriteWholeFile(site + "/data/guest.hfo", ""));
  StartService();
  const std::string echo = Get("/cgi/envecho.exe?hello+world");
  EXPECT_EQ(0u, echo.rfind("HTTP/1.0 200 Orl Korrect\r\n", 0)) << echo;
  // The count includes the program's own name, so two query words make three.
  EXPECT_NE(std::string::npos, echo.find("argc = 3\r\n")) << echo;
  EXPECT_NE(std::string::npos, echo.find("argv[1] = hello\r\nargv[2] = world\r\n")) << echo;
  // With "=" in the query, the text is shown as decoded pairs: "%41" becomes "A".
  EXPECT_NE(std::string::npos, Get("/cgi/envecho.exe?a=1&b=%41").find("a = 1\r\nb = A\r\n"));

  const std::string saved = Post("/cgi/formsave.exe/data/guest.hfo", "name=Ann&note=a%0D%0Ab+c",
                                 "application/x-www-form-urlencoded");
  EXPECT_NE(std::string::npos, saved.find("Submitted OK")) << saved;
  const std::string record = ReadWholeFile(site + "/data/guest.hfo");
  EXPECT_EQ(0u, record.rfind("======\n", 0)) << record;
  EXPECT_NE(std::string::npos, record.find("\r\nREQUEST_METHOD=POST\r\n")) << record;
  // The escaped CR and LF each turn into a blank, which keeps the value on one line of the record,
  // and the plus stays a plus.
  EXPECT_NE(std::string::npos, record.find("------\nname = Ann\nnote = a  b+c\n")) << record;
}

TEST_F(CgiProgramTest, ProgramsThatCannotRunAreLoggedAndAnsweredWithNothing) {
  ASSERT_TRUE(WriteWholeFile(site + "/cgi/plain.exe", "not a program"));   // not executable
  StartService();
  // The client gets no bytes at all, not even a status line; the failure shows in the event log.
  EXPECT_EQ("", Get("/cgi/plain.exe?x"));
  EXPECT_EQ(1u, CountEvents(0xC0000008));
  // Without "?" a program is a document like any other.
  EXPECT_EQ("not a program", Body(Get("/cgi/plain.exe")));
}

// Each program here fails in a different way. The server's descriptors are counted before and
// after, so a pipe or process left behind by any of them shows up at the end.
TEST_F(CgiProgramTest, MisbehavingProgramsHoldNothingOnceTheyAreDone) {
  // Saved before StartService, so that the server starts with a time-out of two seconds and a hung
  // program ends quickly.
  ASSERT_EQ(SaveSettingNumber(kValueProgramTimeout, 2), 0u);
  // With exec the sleep takes the shell's place, so the process the server started is the one that
  // hangs.
  Program("cgi/silent.exe", "#!/bin/sh\nexec sleep 600\n");
  Program("cgi/quits.exe", "#!/bin/sh\nexit 0\n");
  // Closes its output and then lives on for two seconds, so the end of the output and the end of
  // the process come apart.
  Program("cgi/lingers.exe", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\nbye'\n"
                             "exec >&- 2>&-\nsleep 2\n");
  // 20000 bytes without any line end, so no header block ever closes.
  Program("cgi/bighead.exe", "#!/bin/sh\nhead -c 20000 /dev/zero | tr '\\0' h\n");
  Program("cgi/stalls.exe", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\npart'\n"
                            "exec sleep 600\n");
  StartService();
  const pid_t server = ServicePid();
  ASSERT_NE(server, 0);
  // One ordinary request first, so the server has made what it keeps (the log file, which
  // opens with the first line written after the connection closed).
  (void)Get("/cgi/args.exe?warm");
  (void)WaitForLogLines(1);
  // The baseline must come after the warm-up request, or the log file would later look like a
  // leak.
  const size_t descriptors = CountOpenDescriptors(server);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ExpectedError10(404, "The requested URL was not found"), Get("/cgi/silent.exe?"));
  // Shows that the server really waited; the bound lies a little under the two seconds to allow
  // for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
  EXPECT_EQ(ExpectedError10(404, "The requested URL was not found"), Get("/cgi/quits.exe?"));
  EXPECT_EQ("bye", Body(Get("/cgi/lingers.exe?")));
  const std::string big = Get("/cgi/bighead.exe?");
  EXPECT_EQ(0u, big.rfind("HTTP/1.0 200 OK\r\n", 0));
  // The first 8191 bytes count as header text, 4 more bytes close the block, and the remaining
  // 11809 follow as body: 20004 bytes behind the standard head.
  EXPECT_EQ(kOkHead.size() + 8191 + 4 + (20000 - 8191), big.size());
  // The time-out cuts the program off, but what it had already written is delivered.
  EXPECT_EQ("part", Body(Get("/cgi/stalls.exe?")));
  // A client that gives up on a silent program ends it.
  {
    // The block ends right after sending, long before the time-out, which destroys the client
    // while the program is still silent.
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /cgi/silent.exe? HTTP/1.0\r\n\r\n"));
  }
  // Repeated ordinary requests turn a small leak for each request into a large difference.
  for (int i = 0; i < 20; ++i) (void)Get("/cgi/args.exe?again");

  // Within the time-out and the lingering program's two seconds, all of it is gone; the
  // wait allows for a machine so loaded (the thread sanitizer's build beside other work)
  // that those seconds stretch.
  size_t children = 1, open = descriptors + 1;
  // Both counts start at values that fail the condition's goal, so at least one real count is
  // taken. The loop stops as soon as both are right and gives up after 300 waits of 100 ms, about
  // 30 seconds.
  for (int i = 0; i < 300 && (children != 0 || open != descriptors); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    children = CountChildProcesses(server);
    open = CountOpenDescriptors(server);
  }
  EXPECT_EQ(0u, children);
  EXPECT_EQ(descriptors, open) << CommandOutput("ls -l /proc/" + std::to_string(server) + "/fd");
}

}  // namespace

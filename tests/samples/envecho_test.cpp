// envecho as built: its whole page byte for byte for arguments, environments, GET and
// POST submissions, when it adds the Status line, and the input limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/samples/sample_runner.h"
#include "tests/support/temp_root.h"

namespace {

// Runs envecho once per table row and compares its complete standard output with an expected page,
// so even a changed line end fails the row. A row supplies the arguments, environment and input,
// and the shared check gives it a root of its own, which keeps rows independent of each other. The
// general cases spell their pages out, while the gateway and limit tests assemble theirs from the
// same strings they submit.
struct EchoCase {
  std::string label;
  std::vector<std::string> arguments;    // argv, "envecho" first
  std::vector<std::string> environment;
  std::string input;
  std::string page;                      // everything expected on standard output
};

// Exit code 0 is expected in each row, including short input and methods whose fields are not
// read. Both checks are EXPECT, so a wrong exit code does not hide the difference in the page.
void CheckEcho(const EchoCase& c) {
  SCOPED_TRACE(c.label);
  TempRoot root;
  const SampleOutcome outcome =
      RunSample({"envecho", c.arguments, c.environment, c.input, root.Path()}, root.Path());
  EXPECT_EQ(0, outcome.exitCode);
  EXPECT_EQ(c.page, outcome.output);
}

TEST(EnvEcho, PageShowsArgumentsEnvironmentAndFields) {
  // Some rows turn on exact counts. In the form-encoded POST, CONTENT_LENGTH=11 covers just
  // "x=1&y=%7Eme", so " and more" is not read. The raw body is 14 bytes including its own CR LF,
  // and the page adds another after it. In the stray percent row, "9%" becomes "9", while "%4g%3D"
  // loses only its first "%" and decodes the rest to "4g=".
  const std::vector<EchoCase> cases = {
      {"arguments from an ISINDEX query",
       {"envecho", "hello", "world"},
       {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", "QUERY_STRING=hello+world"},
       "",
       "Content-type: text/plain\r\nStatus: 200 Orl Korrect\r\n\r\n"
       "argc = 3\r\nargv[0] = envecho\r\nargv[1] = hello\r\nargv[2] = world\r\n\r\n"
       "GATEWAY_INTERFACE=CGI/1.1\r\nREQUEST_METHOD=GET\r\nQUERY_STRING=hello+world\r\n\r\n"},
      {"the environment in its own order",
       {"envecho"},
       {"ZETA=last letter", "ALPHA=", "MIDDLE=a=b"},
       "",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "ZETA=last letter\r\nALPHA=\r\nMIDDLE=a=b\r\n\r\n"},
      {"GET fields",
       {"envecho"},
       {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&b=%41"},
       "",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "REQUEST_METHOD=GET\r\nQUERY_STRING=a=1&b=%41\r\n\r\na = 1\r\nb = A\r\n"},
      {"fields without \"=\" are skipped, \"+\" stays, stray \"%\" is dropped",
       {"envecho"},
       {"REQUEST_METHOD=get", "QUERY_STRING=skip&c=x+y&&d=9%&e=%4g%3D"},
       "",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "REQUEST_METHOD=get\r\nQUERY_STRING=skip&c=x+y&&d=9%&e=%4g%3D\r\n\r\n"
       "c = x+y\r\nd = 9\r\ne = 4g=\r\n"},
      {"a CR in a value stays, a LF becomes a space",
       {"envecho"},
       {"REQUEST_METHOD=GET", "QUERY_STRING=v=one%0D%0Atwo%0Athree"},
       "",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "REQUEST_METHOD=GET\r\nQUERY_STRING=v=one%0D%0Atwo%0Athree\r\n\r\n"
       "v = one\r two three\r\n"},
      {"POST form-encoded",
       {"envecho"},
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=11", "CONTENT_TYPE=application/x-www-form-urlencoded"},
       "x=1&y=%7Eme and more",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "REQUEST_METHOD=POST\r\nCONTENT_LENGTH=11\r\n"
       "CONTENT_TYPE=application/x-www-form-urlencoded\r\n\r\nx = 1\r\ny = ~me\r\n"},
      {"POST raw",
       {"envecho"},
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=14", "CONTENT_TYPE=text/plain"},
       "a=1&b\nsecond\r\n",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "REQUEST_METHOD=POST\r\nCONTENT_LENGTH=14\r\nCONTENT_TYPE=text/plain\r\n\r\n"
       "Input = a=1&b\nsecond\r\n\r\n"},
      {"POST that ends before CONTENT_LENGTH",
       {"envecho"},
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=50", "CONTENT_TYPE=text/plain"},
       "short",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "REQUEST_METHOD=POST\r\nCONTENT_LENGTH=50\r\nCONTENT_TYPE=text/plain\r\n\r\n"
       "Input = short\r\n"},
      {"POST without CONTENT_TYPE",
       {"envecho"},
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3"},
       "a=1",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "REQUEST_METHOD=POST\r\nCONTENT_LENGTH=3\r\n\r\n"},
      {"another method",
       {"envecho"},
       {"REQUEST_METHOD=HEAD", "QUERY_STRING=a=1"},
       "",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n"
       "REQUEST_METHOD=HEAD\r\nQUERY_STRING=a=1\r\n\r\n"},
      {"an empty environment", {"envecho"}, {}, "",
       "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n\r\n"},
  };
  for (const EchoCase& c : cases) CheckEcho(c);
}

TEST(EnvEcho, StatusLineOnlyForGatewayCgi11OrLater) {
  struct GatewayCase {
    const char* value;  // nullptr: no GATEWAY_INTERFACE at all
    bool status;
  };
  // The name matches in any case, but a minor number is needed: "CGI/1" gets no Status line. The
  // nullptr and "" rows differ in the page too, because an empty variable still prints its own
  // environment line.
  const GatewayCase cases[] = {
      {nullptr, false},   {"CGI/1.1", true},  {"cgi/1.1", true}, {"CGI/1.2", true},
      {"CGI/2.0", true},  {"CGI/1.10", true}, {"CGI/1.0", false}, {"CGI/1", false},
      {"", false},        {"CGI", false},
  };
  for (const GatewayCase& c : cases) {
    std::vector<std::string> environment;
    if (c.value != nullptr) environment.push_back(std::string("GATEWAY_INTERFACE=") + c.value);
    // Follows the page from top to bottom: Status belongs to the header and must come before the
    // blank line that ends it. The last blank line closes the environment section and is there
    // even when that section is empty.
    std::string page = "Content-type: text/plain\r\n";
    if (c.status) page += "Status: 200 Orl Korrect\r\n";
    page += "\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n";
    for (const std::string& entry : environment) page += entry + "\r\n";
    page += "\r\n";
    // A std::string cannot be made from nullptr, so the row without the variable needs a label of
    // its own.
    CheckEcho({c.value ? c.value : "(none)", {"envecho"}, environment, "", page});
  }
}

TEST(EnvEcho, AtMost4095BytesOfInputAreUsed) {
  // The limit applies to the whole query, not to the value: "v=" takes 2 of the 4095 bytes, which
  // leaves 4093 letters. The environment section still shows the query at full length. A raw body
  // has no name in front, so all 4095 bytes used are letters.
  const std::string query = "QUERY_STRING=v=" + std::string(5000, 'q');
  const std::string start = "Content-type: text/plain\r\n\r\nargc = 1\r\nargv[0] = envecho\r\n\r\n";
  const std::vector<EchoCase> cases = {
      {"a query", {"envecho"}, {"REQUEST_METHOD=GET", query}, "",
       start + "REQUEST_METHOD=GET\r\n" + query + "\r\n\r\nv = " + std::string(4093, 'q') + "\r\n"},
      {"a body", {"envecho"}, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=6000", "CONTENT_TYPE=text/plain"},
       std::string(6000, 'b'),
       start + "REQUEST_METHOD=POST\r\nCONTENT_LENGTH=6000\r\nCONTENT_TYPE=text/plain\r\n\r\nInput = " +
           std::string(4095, 'b') + "\r\n"},
  };
  for (const EchoCase& c : cases) CheckEcho(c);
}

}  // namespace

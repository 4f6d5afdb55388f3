// testssl.sh against the secure port: protocols, ciphers, key exchange, renegotiation,
// compression, tickets and the known attacks, with a certificate of a test CA it is told to
// trust. Nothing may be rated medium or worse but the one finding the server means: its
// answers carry the same headers over TLS as over plain HTTP (no HSTS or other security
// headers of its own).
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings.h"
#include "tests/e2e/https_fixture.h"
#include "tests/support/temp_root.h"

namespace {

// The findings of testssl's flat JSON file, as "SEVERITY id: finding" lines.
std::vector<std::string> FindingsOf(const std::string& json) {
  std::vector<std::string> findings;
  auto valueAfter = [&json](const std::string& key, size_t from, size_t* at) {
    const size_t keyAt = json.find("\"" + key + "\"", from);
    if (keyAt == std::string::npos) return std::string();
    const size_t start = json.find('"', json.find(':', keyAt) + 1) + 1;
    const size_t end = json.find('"', start);
    *at = end;
    return json.substr(start, end - start);
  };
  for (size_t at = 0;;) {
    size_t idEnd = 0, severityEnd = 0, findingEnd = 0;
    const std::string id = valueAfter("id", at, &idEnd);
    if (id.empty()) break;
    const std::string severity = valueAfter("severity", idEnd, &severityEnd);
    const std::string finding = valueAfter("finding", severityEnd, &findingEnd);
    findings.push_back(severity + " " + id + ": " + finding);
    at = findingEnd;
  }
  return findings;
}

class TlsScannerTest : public HttpsTest {
 protected:
  void SetUp() override {
    if (CommandOutput("command -v testssl").empty())
      GTEST_SKIP() << "testssl.sh is not installed (scripts/install-deps.sh installs it)";
    HttpsTest::SetUp();
    // A test CA and a certificate it signs, as a public CA's would be: for the name and
    // the address scanned, a year long, with where its revocations are published.
    const std::string tls = root.Below("tls");
    caFile = tls + "/ca.crt";
    const std::string made = CommandOutput(
        "cd '" + tls + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 400 "
        "-subj '/CN=Wendrake Test CA' -keyout ca.key -out ca.crt && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
        "-keyout server.key -out server.csr && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n"
        "crlDistributionPoints=URI:http://127.0.0.1/ca.crl\\n"
        "extendedKeyUsage=serverAuth\\nkeyUsage=critical,digitalSignature\\n' > server.ext && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 365 "
        "-extfile server.ext -out server.crt 2>&1; echo \"exit $?\"");
    ASSERT_NE(made.find("exit 0"), std::string::npos) << made;
  }
  std::string caFile;
};

TEST_F(TlsScannerTest, FindsNothingAtMediumOrWorseButTheHeadersTheAnswersShareWithPlain) {
  StartService();
  const std::string report = root.Below("testssl.json");
  const std::string output = CommandOutput(
      "testssl --quiet --color 0 --warnings off --severity MEDIUM --add-ca '" + caFile +
      "' --jsonfile '" + report + "' https://127.0.0.1:" + std::to_string(securePort) +
      " 2>&1");
  const std::vector<std::string> findings = FindingsOf(ReadWholeFile(report));
  ASSERT_FALSE(findings.empty()) << "testssl wrote no report:\n" << output;
  std::string unexpected;
  for (const std::string& finding : findings) {
    const bool meant = finding.find(" security_headers:") != std::string::npos;
    // testssl's notes on its own openssl, not on the server.
    const bool client = finding.rfind("WARN ", 0) == 0 || finding.rfind("INFO ", 0) == 0 ||
                        finding.rfind("OK ", 0) == 0;
    if (!meant && !client) unexpected += finding + "\n";
  }
  EXPECT_EQ("", unexpected) << output;
}

}  // namespace

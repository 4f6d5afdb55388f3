// A certificate from an ACME client, end to end on loopback: pebble (the ACME test server)
// validates the http-01 challenge that certbot leaves in korax's data directory by fetching
// it from the plain port, certbot's deploy hook sends control 131, and a renewal replaces
// the certificate the secure port presents without a restart.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/settings.h"
#include "tests/e2e/https_fixture.h"
#include "tests/e2e/proxy_peers.h"
#include "tests/support/temp_root.h"

namespace {

bool HaveProgram(const std::string& name) {
  return !CommandOutput("command -v " + name).empty();
}

class AcmeTest : public HttpsTest {
 protected:
  void SetUp() override {
    if (!HaveProgram("pebble") || !HaveProgram("certbot"))
      GTEST_SKIP() << "pebble or certbot is not installed (scripts/install-deps.sh installs both)";
    HttpsTest::SetUp();
    acme = root.Below("acme");
    // certbot's lineage: the secure port presents what it writes there.
    live = acme + "/config/live/localhost";
    ASSERT_EQ(SaveSettingText(kValueCertificateFile, (live + "/fullchain.pem").c_str()), 0u);
    ASSERT_EQ(SaveSettingText(kValuePrivateKeyFile, (live + "/privkey.pem").c_str()), 0u);
    StartPebble();
  }

  // Pebble on free loopback ports, with a certificate of the fixture's for its own HTTPS,
  // validating challenges on korax's plain port; it really fetches them (no "always valid")
  // and at once (no sleep), and refuses no nonce at random.
  void StartPebble() {
    directoryPort = FindFreeLoopbackPort();
    managementPort = FindFreeLoopbackPort();
    const uint16_t unusedTlsPort = FindFreeLoopbackPort();
    pebbleCertificate = acme + "/pebble.crt";
    const std::string pebbleKey = acme + "/pebble.key";
    std::filesystem::create_directories(acme);
    const std::string made = CommandOutput(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=pebble -addext subjectAltName=IP:127.0.0.1 -keyout '" + pebbleKey +
        "' -out '" + pebbleCertificate + "' 2>&1; echo \"exit $?\"");
    ASSERT_NE(made.find("exit 0"), std::string::npos) << made;
    const std::string config = acme + "/pebble.json";
    ASSERT_TRUE(WriteWholeFile(config,
        "{\"pebble\": {\"listenAddress\": \"127.0.0.1:" + std::to_string(directoryPort) +
        "\", \"managementListenAddress\": \"127.0.0.1:" + std::to_string(managementPort) +
        "\", \"certificate\": \"" + pebbleCertificate + "\", \"privateKey\": \"" + pebbleKey +
        "\", \"httpPort\": " + std::to_string(port) + ", \"tlsPort\": " +
        std::to_string(unusedTlsPort) + ", \"ocspResponderURL\": \"\", "
        "\"externalAccountBindingRequired\": false}}"));
    setenv("PEBBLE_VA_NOSLEEP", "1", 1);
    setenv("PEBBLE_WFE_NONCEREJECT", "0", 1);
    const std::string program = CommandOutput("command -v pebble | tr -d '\\n'");
    ASSERT_TRUE(pebble.Start({program, "-config", config}, acme + "/pebble.log"));
    ASSERT_TRUE(WaitForListener(directoryPort)) << ReadWholeFile(acme + "/pebble.log");
    ASSERT_TRUE(WaitForListener(managementPort));
  }

  // Runs certbot with the arguments, its state in the test's root and the deploy hook an
  // administrator gives it; returns its output, ending in "exit N".
  std::string Certbot(const std::string& arguments) {
    const std::string hook = BuiltProgramDirectory() + "/ntctl svc control Wendrake 131";
    return CommandOutput(
        "REQUESTS_CA_BUNDLE='" + pebbleCertificate + "' certbot " + arguments +
        " --server https://127.0.0.1:" + std::to_string(directoryPort) + "/dir"
        " --config-dir '" + acme + "/config' --work-dir '" + acme + "/work' --logs-dir '" +
        acme + "/logs' --non-interactive --deploy-hook '" + hook + "' 2>&1; echo \"exit $?\"");
  }

  // Pebble's root (it makes a new one at each start), which the clients trust.
  std::string FetchRoot() {
    const std::string rootPath = acme + "/root.pem";
    CommandOutput("curl -sS --cacert '" + pebbleCertificate + "' -o '" + rootPath +
                  "' https://127.0.0.1:" + std::to_string(managementPort) + "/roots/0");
    return rootPath;
  }

  std::string acme;
  std::string live;
  std::string pebbleCertificate;
  uint16_t directoryPort = 0;
  uint16_t managementPort = 0;
  PeerProcess pebble;
};

TEST_F(AcmeTest, CertbotIssuesThroughThePlainPortAndARenewalIsPresentedWithoutARestart) {
  // No certificate yet: the plain port serves alone, as it does for the first challenge.
  StartService();
  const std::string issued = Certbot("certonly --webroot -w '" + site +
                                     "' --register-unsafely-without-email --agree-tos -d localhost");
  ASSERT_NE(issued.find("exit 0"), std::string::npos) << issued;
  ASSERT_TRUE(std::filesystem::exists(live + "/fullchain.pem")) << issued;
  // The challenge was fetched from korax.
  EXPECT_NE(TodayLogText().find("GET /.well-known/acme-challenge/"), std::string::npos);

  // The first certificate needs the start that opens the secure listener.
  ASSERT_EQ(0, Korax("-stop").exitCode);
  StartService();
  TlsOptions trusting;
  trusting.caFile = FetchRoot();
  const std::string url = "https://localhost:" + std::to_string(securePort) + "/docs/readme.txt";
  EXPECT_EQ("200", CommandOutput("curl -sS -o /dev/null -w '%{http_code}' --cacert '" +
                                 trusting.caFile + "' " + url));
  const TlsExchange first = ExchangeTls(securePort, "GET /docs/readme.txt HTTP/1.0\r\n\r\n", trusting);
  ASSERT_TRUE(first.handshaken) << first.failure;

  // A renewal (at once: without a terminal certbot would first wait up to eight minutes)
  // and the deploy hook's control 131 put the new certificate in place.
  const std::string renewed = Certbot("renew --force-renewal --no-random-sleep-on-renew");
  ASSERT_NE(renewed.find("exit 0"), std::string::npos) << renewed;
  const TlsExchange second = ExchangeTls(securePort, "GET /docs/readme.txt HTTP/1.0\r\n\r\n", trusting);
  ASSERT_TRUE(second.handshaken) << second.failure;
  EXPECT_NE(first.serial, second.serial);
  EXPECT_EQ(0u, second.bytes.find("HTTP/1.0 200 OK"));
  EXPECT_EQ("200", CommandOutput("curl -sS -o /dev/null -w '%{http_code}' --cacert '" +
                                 trusting.caFile + "' " + url));
}

}  // namespace

// The HTTPS fixture: a certificate for localhost, the secure port and its settings.
#include "tests/e2e/https_fixture.h"

#include <filesystem>

#include "common/settings.h"
#include "tests/support/temp_root.h"

// The shell command merges openssl's error output into the captured text and then echoes the exit
// status, so one string carries both verdict and diagnostics. The paths are wrapped in single
// quotes and so must not contain one.
std::string MakeSelfSignedPair(const std::string& certificatePath, const std::string& keyPath,
                               KeyType type) {
  const std::string key = type == KeyType::EcdsaP256
                              ? "-newkey ec -pkeyopt ec_paramgen_curve:P-256"
                              : "-newkey rsa:2048";
  const std::string output = CommandOutput(
      "openssl req -x509 " + key + " -nodes -days 2 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost -keyout '" + keyPath + "' -out '" +
      certificatePath + "' 2>&1; echo \"exit $?\"");
  return output.find("exit 0") != std::string::npos ? "" : output;
}

// The service is not started here, so a derived fixture or a test can still change settings and
// files before it calls StartService.
void HttpsTest::SetUp() {
  KoraxTest::SetUp();
  securePort = FindFreeLoopbackPort();
  ASSERT_NE(securePort, 0);
  certificateFile = root.Below("tls/server.crt");
  keyFile = root.Below("tls/server.key");
  std::filesystem::create_directories(root.Below("tls"));
  ASSERT_EQ("", MakeSelfSignedPair(certificateFile, keyFile, KeyType::EcdsaP256));
  ASSERT_EQ(SaveSettingNumber(kValueSecurePortNo, securePort), 0u);
  ASSERT_EQ(SaveSettingText(kValueCertificateFile, certificateFile.c_str()), 0u);
  ASSERT_EQ(SaveSettingText(kValuePrivateKeyFile, keyFile.c_str()), 0u);
}

// A self-signed certificate is its own issuer, so the served file doubles as the CA file.
TlsOptions HttpsTest::Trusting() const {
  TlsOptions options;
  options.caFile = certificateFile;
  return options;
}

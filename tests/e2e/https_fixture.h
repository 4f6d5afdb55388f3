// The HTTPS tests' fixture: korax with its secure listener on a second free port, serving a
// certificate made for localhost with openssl, and the helpers that make more pairs.
#pragma once

#include <cstdint>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/tls_client.h"

// Key types of the certificates the tests make.
enum class KeyType { EcdsaP256, Rsa2048 };

// Makes a self-signed certificate for localhost and its key as PEM files at the paths;
// returns openssl's output when it fails, "" when it worked.
std::string MakeSelfSignedPair(const std::string& certificatePath, const std::string& keyPath,
                               KeyType type);

class HttpsTest : public KoraxTest {
 protected:
  void SetUp() override;

  // TLS options that trust the fixture's certificate.
  TlsOptions Trusting() const;
  // The pair's files as the settings name them.
  std::string certificateFile;
  std::string keyFile;
  uint16_t securePort = 0;
};

// A TLS client for the end-to-end tests: one request over a fresh connection to
// 127.0.0.1, every byte of the answer, and what the handshake chose (protocol, application
// protocol, the server's certificate) and whether the answer ended with the close alert.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TlsOptions {
  std::string caFile;                   // the certificate to trust; "" verifies nothing
  std::string serverName = "localhost";
  std::vector<std::string> alpn;        // the application protocols offered, in order
  int maxVersion = 0;                   // TLS1_2_VERSION ...; 0: the library's highest
  void* resumeSession = nullptr;        // an SSL_SESSION of an earlier exchange to resume
};

struct TlsExchange {
  bool handshaken = false;
  std::string failure;      // why the connection or handshake failed
  std::string protocol;     // "TLSv1.3", "TLSv1.2"
  std::string alpn;         // the protocol the server chose, "" when none
  std::string serial;       // the server certificate's serial number, in hex
  std::string bytes;        // everything received after the handshake
  bool closeNotify = false; // the server ended with the close alert
  bool resumed = false;     // the handshake resumed the session offered
  // The SSL_SESSION to resume later, once the answer has been read.
  std::shared_ptr<void> session;
};

// A TLS session the test drives: connect and handshake, then send and read as it likes.
struct TlsClient {
  TlsClient(uint16_t port, const TlsOptions& options);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool Send(const std::string& bytes);
  // Reads until the server ends (its close alert or the connection's end), at most
  // `timeoutMs`, into result.bytes; sets result.closeNotify.
  void ReceiveAll(int timeoutMs = 10000);

  TlsExchange result;
  int socket = -1;
  void* context = nullptr;   // SSL_CTX
  void* session = nullptr;   // SSL
};

// Connects, sends `request`, and reads the whole answer.
TlsExchange ExchangeTls(uint16_t port, const std::string& request,
                        const TlsOptions& options = {});

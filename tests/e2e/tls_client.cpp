// The tests' TLS client over OpenSSL, blocking, with a receive time-out on its socket.
#include "tests/e2e/tls_client.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tests/support/temp_root.h"

namespace {

// Drives one blocking OpenSSL connection to loopback and gathers what a test wants to check. The
// constructor connects and shakes hands, recording either a failure text or what was negotiated;
// sending and receiving do nothing unless that handshake succeeded. Reading runs to the end of the
// stream and then keeps the session, which a later connection can offer for resumption. The
// library objects are held as void pointers and released by the destructor, also after a
// constructor that returned early.
std::string LibraryError() {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return text;
}

// The certificate, number and hex text are owned here and freed, while the serial inside the
// certificate is only borrowed. No certificate gives "".
std::string SerialOf(SSL* session) {
  X509* certificate = SSL_get1_peer_certificate(session);
  if (certificate == nullptr) return "";
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
  char* hex = BN_bn2hex(number);
  std::string serial = hex;
  OPENSSL_free(hex);
  BN_free(number);
  X509_free(certificate);
  return serial;
}

// ALPN's wire form puts a length byte before each name: "h2" and "http/1.1" become 2, "h2", 8,
// "http/1.1", 12 bytes in all. A name must therefore be 1 to 255 bytes long.
std::string AlpnWire(const std::vector<std::string>& protocols) {
  std::string wire;
  for (const std::string& protocol : protocols) {
    wire += static_cast<char>(protocol.size());
    wire += protocol;
  }
  return wire;
}

void SetReceiveTimeout(int socket, int timeoutMs) {
  // Splits into seconds and microseconds: 1500 ms gives 1 and 500000. Zero would mean waiting
  // without limit.
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

}  // namespace

TlsClient::TlsClient(uint16_t port, const TlsOptions& options) {
  SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
  context = tls;
  if (options.maxVersion != 0) {
    // Zero means the lowest version the library supports, so the minimum cannot lie above the
    // maximum asked for.
    SSL_CTX_set_min_proto_version(tls, 0);
    SSL_CTX_set_max_proto_version(tls, options.maxVersion);
    // The library's own floor would refuse what the test means to offer.
    SSL_CTX_set_security_level(tls, 0);
  }
  if (!options.caFile.empty()) {
    SSL_CTX_load_verify_locations(tls, options.caFile.c_str(), nullptr);
    SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
  }
  if (!options.alpn.empty()) {
    const std::string wire = AlpnWire(options.alpn);
    SSL_CTX_set_alpn_protos(tls, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()));
  }
  socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = LoopbackSocketAddress(port);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    result.failure = "connect failed";
    return;
  }
  // A server that goes silent during the handshake then causes a failure instead of a hang.
  SetReceiveTimeout(socket, 15000);
  SSL* ssl = SSL_new(tls);
  session = ssl;
  // The SSL object does not take ownership of the descriptor, so the destructor closes it
  // separately.
  SSL_set_fd(ssl, socket);
  SSL_set_tlsext_host_name(ssl, options.serverName.c_str());
  SSL_set1_host(ssl, options.serverName.c_str());
  // The session has to be set before SSL_connect, which offers it in its first message.
  if (options.resumeSession != nullptr)
    SSL_set_session(ssl, static_cast<SSL_SESSION*>(options.resumeSession));
  if (SSL_connect(ssl) != 1) {
    result.failure = LibraryError();
    return;
  }
  result.handshaken = true;
  result.protocol = SSL_get_version(ssl);
  const unsigned char* chosen = nullptr;
  unsigned chosenLength = 0;
  SSL_get0_alpn_selected(ssl, &chosen, &chosenLength);
  result.alpn.assign(reinterpret_cast<const char*>(chosen), chosenLength);
  result.serial = SerialOf(ssl);
  result.resumed = SSL_session_reused(ssl) == 1;
}

TlsClient::~TlsClient() {
  if (session != nullptr) SSL_free(static_cast<SSL*>(session));
  if (context != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context));
  if (socket >= 0) close(socket);
}

// An empty request counts as sent, so ExchangeTls still goes on to read.
bool TlsClient::Send(const std::string& bytes) {
  if (!result.handshaken) return false;
  size_t written = 0;
  return bytes.empty() ||
         SSL_write_ex(static_cast<SSL*>(session), bytes.data(), bytes.size(), &written) == 1;
}

// The time-out applies to each wait on the socket, so a server that keeps sending can hold the
// loop for longer.
void TlsClient::ReceiveAll(int timeoutMs) {
  if (!result.handshaken) return;
  SetReceiveTimeout(socket, timeoutMs);
  SSL* ssl = static_cast<SSL*>(session);
  char piece[16384];
  for (;;) {
    size_t count = 0;
    if (SSL_read_ex(ssl, piece, sizeof piece, &count) == 1) {
      result.bytes.append(piece, count);
      continue;
    }
    // Only a close alert yields ZERO_RETURN; a time-out or a connection cut without the alert
    // leaves closeNotify false. The error must be read before the queue is cleared.
    result.closeNotify = SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN;
    ERR_clear_error();
    // A well-behaved client answers the alert with its own, which also keeps the session
    // resumable; a TLS 1.3 server's ticket comes after the handshake, so it is whole now.
    if (result.closeNotify) SSL_shutdown(ssl);
    // This takes a reference of its own, so the session outlives the client; the deleter is needed
    // because shared_ptr<void> cannot know how to free it.
    result.session.reset(SSL_get1_session(ssl),
                         [](void* session) { SSL_SESSION_free(static_cast<SSL_SESSION*>(session)); });
    return;
  }
}

TlsExchange ExchangeTls(uint16_t port, const std::string& request, const TlsOptions& options) {
  TlsClient client(port, options);
  // After a failed handshake or send nothing is read, and the result comes back with empty bytes.
  if (client.Send(request)) client.ReceiveAll();
  return client.result;
}

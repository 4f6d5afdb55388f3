// The server's TLS context: the protocols and ciphers it allows, the certificate and key it
// presents (replaced whole while channels are open), the session tickets' rotating keys,
// and the choice of the application protocol.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/net/secure_channel.h"
#include "platform/net/secure_channel_table.h"
#include "platform/text/text.h"

namespace {

// The ciphers of TLS 1.2, the widely recommended intermediate choice: forward secrecy and
// authenticated encryption only, and TLS 1.3's three suites; the server's order decides,
// so a client that lists a weaker one first still gets the stronger.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384";

// A session ticket is good for two hours; its key is replaced every two hours and the one
// before still opens tickets (which are then issued anew), so no ticket outlives four hours
// and a key stolen later opens no older session.
constexpr long kTicketLifetimeSeconds = 7200;
constexpr time_t kTicketKeyLifetimeSeconds = 7200;
// One ticket per full handshake: a client resumes one connection at a time.
constexpr size_t kTicketsPerHandshake = 1;

// Why a pair cannot be used, when its files can be opened.
constexpr const char* kNoCertificate = "no certificate in PEM form";
constexpr const char* kNoPrivateKey = "no private key in PEM form (or an encrypted one)";
constexpr const char* kKeyOfAnotherCertificate = "the key does not belong to the certificate";
constexpr const char* kKeyRefused = "the key cannot be used";

constexpr unsigned char kHttp11Protocol[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

struct TicketKey {
  unsigned char name[16];
  unsigned char cipherKey[32];   // AES-256-CBC
  unsigned char macKey[32];      // HMAC-SHA256
  time_t made = 0;
};

// The current and the previous ticket key, shared by every context so that a new
// certificate does not end the sessions of the old one.
struct TicketKeys {
  std::mutex lock;
  TicketKey current;
  TicketKey previous;
  bool haveCurrent = false;
  bool havePrevious = false;
};
TicketKeys gTicketKeys;

// The context new channels start from; replaced under the lock, freed when its last
// session ends (each session holds a reference).
struct ServerContext {
  std::mutex lock;
  SSL_CTX* context = nullptr;
};
ServerContext gServerContext;

bool MakeTicketKey(TicketKey* key) {
  key->made = time(nullptr);
  return RAND_bytes(key->name, sizeof key->name) == 1 &&
         RAND_bytes(key->cipherKey, sizeof key->cipherKey) == 1 &&
         RAND_bytes(key->macKey, sizeof key->macKey) == 1;
}

// The key that seals a new ticket, replaced once it has served its time. False when no
// key can be made (the library's random source failed).
bool CurrentTicketKey(TicketKey* key) {
  std::lock_guard<std::mutex> hold(gTicketKeys.lock);
  if (!gTicketKeys.haveCurrent || time(nullptr) - gTicketKeys.current.made >=
                                      kTicketKeyLifetimeSeconds) {
    TicketKey fresh;
    if (!MakeTicketKey(&fresh)) return false;
    gTicketKeys.previous = gTicketKeys.current;
    gTicketKeys.havePrevious = gTicketKeys.haveCurrent;
    gTicketKeys.current = fresh;
    gTicketKeys.haveCurrent = true;
  }
  *key = gTicketKeys.current;
  return true;
}

// The key named in a ticket: 1 the current one, 2 the previous one (issue a new ticket),
// 0 none (a full handshake follows).
int FindTicketKey(const unsigned char* name, TicketKey* key) {
  std::lock_guard<std::mutex> hold(gTicketKeys.lock);
  if (gTicketKeys.haveCurrent &&
      std::memcmp(name, gTicketKeys.current.name, sizeof key->name) == 0) {
    *key = gTicketKeys.current;
    return 1;
  }
  if (gTicketKeys.havePrevious &&
      time(nullptr) - gTicketKeys.previous.made < 2 * kTicketKeyLifetimeSeconds &&
      std::memcmp(name, gTicketKeys.previous.name, sizeof key->name) == 0) {
    *key = gTicketKeys.previous;
    return 2;
  }
  return 0;
}

// The ticket cipher, fetched from the library's provider once rather than at each ticket.
const EVP_CIPHER* TicketCipher() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

bool SetTicketMacKey(EVP_MAC_CTX* mac, unsigned char* macKey) {
  char digest[] = "SHA256";
  OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, macKey, 32),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end()};
  return EVP_MAC_CTX_set_params(mac, parameters) == 1;
}

// The library's ticket callback: seals a new ticket (encrypt) or finds the key of one.
int SealOrOpenTicket(SSL*, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                     EVP_MAC_CTX* mac, int encrypt) {
  TicketKey key;
  if (encrypt) {
    if (TicketCipher() == nullptr || !CurrentTicketKey(&key) ||
        RAND_bytes(iv, EVP_CIPHER_get_iv_length(TicketCipher())) != 1)
      return -1;
    std::memcpy(name, key.name, sizeof key.name);
    if (EVP_EncryptInit_ex(cipher, TicketCipher(), nullptr, key.cipherKey, iv) != 1 ||
        !SetTicketMacKey(mac, key.macKey))
      return -1;
    return 1;
  }
  const int found = FindTicketKey(name, &key);
  if (found == 0 || TicketCipher() == nullptr) return 0;
  if (EVP_DecryptInit_ex(cipher, TicketCipher(), nullptr, key.cipherKey, iv) != 1 ||
      !SetTicketMacKey(mac, key.macKey))
    return -1;
  return found;
}

// ALPN: "http/1.1" when the client offers it (an HTTP/1.0 answer is valid under it), and
// no protocol named otherwise; never h2, which this server does not speak.
int ChooseApplicationProtocol(SSL*, const unsigned char** chosen, unsigned char* chosenLength,
                              const unsigned char* offered, unsigned int offeredLength, void*) {
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, chosenLength, kHttp11Protocol, sizeof kHttp11Protocol,
                            offered, offeredLength) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *chosen = selected;
  return SSL_TLSEXT_ERR_OK;
}

// An encrypted key is refused rather than asked for on a terminal the service lacks.
int RefusePassphrase(char*, int, int, void*) { return 0; }

// Why a file cannot be used: the system's reason when it cannot be opened, else `reason`.
bool FailWithFile(CredentialFailure* failure, const char* path, const char* reason) {
  failure->file = path;
  ERR_clear_error();
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    FormatSystemError(ErrorFromErrno(errno), failure->reason, sizeof failure->reason);
    return false;
  }
  std::fclose(file);
  TextAssign(failure->reason, sizeof failure->reason, reason);
  return false;
}

// The private key of a PEM file, or nullptr.
EVP_PKEY* ReadPrivateKey(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, RefusePassphrase, nullptr);
  std::fclose(file);
  return key;
}

SSL_CTX* NewServerContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return nullptr;
  const bool configured =
      SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
      SSL_CTX_set_cipher_list(context, kTls12Ciphers) == 1 &&
      SSL_CTX_set_ciphersuites(context, kTls13Suites) == 1 &&
      SSL_CTX_set1_groups_list(context, kKeyExchangeGroups) == 1 &&
      SSL_CTX_set_dh_auto(context, 1) == 1 &&
      SSL_CTX_set_num_tickets(context, kTicketsPerHandshake) == 1 &&
      SSL_CTX_set_tlsext_ticket_key_evp_cb(context, SealOrOpenTicket) == 1;
  if (!configured) {
    SSL_CTX_free(context);
    return nullptr;
  }
  // Documents leave through the kernel's TLS where it has one; an end of data without the
  // close alert reads as the end a plain socket gives.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_ENABLE_KTLS |
                                   SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A record's header and body come in one read, and the records behind it with them.
  SSL_CTX_set_read_ahead(context, 1);
  // Sessions live in their tickets alone, so every context resumes every other's.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_timeout(context, kTicketLifetimeSeconds);
  SSL_CTX_set_alpn_select_cb(context, ChooseApplicationProtocol, nullptr);
  SSL_CTX_set_default_passwd_cb(context, RefusePassphrase);
  return context;
}

// Puts the pair into the context, or says which file fails and why.
bool UseCredentials(SSL_CTX* context, const char* certificatePath, const char* keyPath,
                    CredentialFailure* failure) {
  if (SSL_CTX_use_certificate_chain_file(context, certificatePath) != 1)
    return FailWithFile(failure, certificatePath, kNoCertificate);
  EVP_PKEY* key = ReadPrivateKey(keyPath);
  if (key == nullptr) return FailWithFile(failure, keyPath, kNoPrivateKey);
  const bool belongs = X509_check_private_key(SSL_CTX_get0_certificate(context), key) == 1;
  const bool used = belongs && SSL_CTX_use_PrivateKey(context, key) == 1;
  EVP_PKEY_free(key);
  if (!used) return FailWithFile(failure, keyPath, belongs ? kKeyRefused : kKeyOfAnotherCertificate);
  return true;
}

}  // namespace

uint32_t LoadServerCredentials(const char* certificatePath, const char* keyPath,
                               CredentialFailure* failure) {
  ERR_clear_error();
  SSL_CTX* context = NewServerContext();
  if (context == nullptr) {
    FailWithFile(failure, certificatePath, "the TLS context cannot be made");
    return kSecInternalError;
  }
  if (!UseCredentials(context, certificatePath, keyPath, failure)) {
    SSL_CTX_free(context);
    return kSecNoCredentials;
  }
  SSL_CTX* replaced = nullptr;
  {
    std::lock_guard<std::mutex> hold(gServerContext.lock);
    replaced = gServerContext.context;
    gServerContext.context = context;
  }
  // Sessions begun under the replaced pair hold their own reference to it.
  SSL_CTX_free(replaced);
  return 0;
}

bool HasServerCredentials() {
  std::lock_guard<std::mutex> hold(gServerContext.lock);
  return gServerContext.context != nullptr;
}

SSL* NewServerSession() {
  std::lock_guard<std::mutex> hold(gServerContext.lock);
  if (gServerContext.context == nullptr) return nullptr;
  return SSL_new(gServerContext.context);
}

// Basic credentials: DecodeBase64 against a decoder written out here, and a request's
// header lines through AuthorizeRequest (and its set of verified credentials) for a
// document that only "demo" (a hashed password) and "olddemo" (the same password in the
// old encoding) may have. Whatever the lines say, the request goes on only with demo's own
// password, or with one whose old encoding is olddemo's.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/realm.h"
#include "common/settings.h"
#include "platform/text/text.h"
#include "server/core/access_cache.h"
#include "server/core/basic_auth.h"
#include "server/core/connection.h"
#include "server/core/credential_cache.h"
#include "server/core/request_reader.h"
#include "server/core/server_state.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr const char* kUser = "demo";
constexpr const char* kOldFormUser = "olddemo";
constexpr const char* kPassword = "secret";

int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 up to the first character outside the alphabet: every full group gives
// three bytes, a trailing group of two or three characters one or two.
std::string ExpectedBytes(const std::string& text) {
  std::string out;
  size_t run = 0;
  while (run < text.size() && Value(static_cast<unsigned char>(text[run])) >= 0) ++run;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < run; ++i) {
    bits = (bits << 6) | static_cast<uint32_t>(Value(static_cast<unsigned char>(text[i])));
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

void PrepareProtectedDocument() {
  std::string data = FuzzFolder("drives/c/data");
  FuzzFolder("drives/c/data/$KORAX$.ACL");
  if (!WriteFuzzFile(data + "/$KORAX$.ACL/page.htm", "Allow-user:\tGET, demo, *\r\nAllow-user:\tGET, olddemo, *\r\n") ||
      !WriteFuzzFile(data + "/page.htm", "page") || chdir(data.c_str()) != 0) {
    abort();
  }
  SetDefaultServerSettings(&gServerSettings);
  char hashed[kStoredPasswordCapacity];
  char encoded[kEncodedPasswordCapacity];
  if (!HashPassword(kPassword, hashed, sizeof hashed) ||
      !EncodePassword(kPassword, encoded, sizeof encoded) ||
      AddRealmUser(&gServerSettings.realm, kUser, hashed) != 0 ||
      AddRealmUser(&gServerSettings.realm, kOldFormUser, encoded) != 0 ||
      CreateAccessCacheMutex() != 0) {
    abort();
  }
  ForgetVerifiedCredentials();   // as start-up does once the realm is read
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareProtectedDocument();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));

  std::string decoded = text;
  decoded.resize(text.size() + 1);
  size_t produced = DecodeBase64(decoded.data());
  if (produced > text.size() || decoded.substr(0, produced) != ExpectedBytes(text)) abort();

  // The same text as a request's header block, one line per LF.
  Connection* connection = AllocateConnection();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) abort();
  connection->socket = ends[0];
  connection->protocolVersion = kProtocolHttp10;
  static char method[] = "GET";
  connection->methodText = method;
  connection->methodCode = kMethodGet;
  TextAssign(connection->clientAddressText, "127.0.0.1");
  connection->clientAddress.address = 0x7F000001;
  TextAssign(connection->clientHostName, "client.example.test");   // no name service
  auto* block = new HeaderBlock{};
  TextAssign(block->text, sizeof block->text, text.c_str());
  size_t lines = 0;
  for (char* cursor = block->text; *cursor != '\0' && lines < kMaxHeaderLines;) {
    block->lines[lines++] = cursor;
    char* end = std::strchr(cursor, '\n');
    if (end == nullptr) break;
    *end = '\0';
    cursor = end + 1;
  }
  block->lines[lines] = nullptr;
  connection->headerBlock = block;

  // What the lines offer, decoded here: the request may go on only with demo's password.
  std::string offered;
  if (const char* value = FindHeader(block, "Authorization"); value != nullptr) {
    // The check reads the value as 255 characters at most.
    std::string header = std::string(value).substr(0, kAuthorizationCopyCapacity - 1);
    // The scheme is the first word (spaces and tabs separate words), the credentials the
    // second.
    size_t start = header.find_first_not_of(" \t");
    size_t end = start == std::string::npos ? start : header.find_first_of(" \t", start);
    std::string scheme = start == std::string::npos ? "" : header.substr(start, end - start);
    if (EqualsNoCase(scheme.c_str(), "Basic")) {
      size_t from = end == std::string::npos ? end : header.find_first_not_of(" \t", end);
      std::string credentials = from == std::string::npos ? "" : header.substr(from);
      credentials = credentials.substr(0, credentials.find_first_of(" \t"));
      offered = ExpectedBytes(credentials);
      offered = offered.substr(0, offered.find('\0'));   // a decoded NUL ends the text
    }
  }
  int answered = AuthorizeRequest(connection, "page.htm");
  if (answered == 0) {
    // Letter case of the name may differ. demo's hash keeps the whole password: only
    // "secret" itself passes. olddemo's old encoding keeps only part of a short last
    // group of four characters, so there the password must encode exactly as "secret"
    // does ("secrdt" shares it: the reason the hashed form replaced it).
    size_t colon = offered.find(':');
    if (colon == std::string::npos) abort();
    std::string name = offered.substr(0, colon);
    std::string password = offered.substr(colon + 1);
    bool demo = EqualsNoCase(name.c_str(), kUser);
    if (!demo && !EqualsNoCase(name.c_str(), kOldFormUser)) abort();
    if (!EqualsNoCase(connection->authenticatedUser, name.c_str())) abort();
    if (demo && password != kPassword) abort();
    char stored[kEncodedPasswordCapacity];
    char given[kEncodedPasswordCapacity];
    if (!demo && (!EncodePassword(kPassword, stored, sizeof stored) ||
                  !EncodePassword(password.c_str(), given, sizeof given) ||
                  std::strcmp(stored, given) != 0)) {
      abort();
    }
  }
  close(ends[1]);
  FreeConnection(connection);
  close(ends[0]);
  return 0;
}

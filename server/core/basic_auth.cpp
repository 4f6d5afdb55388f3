// Basic authentication: the Authorization header's Basic credentials checked against the
// realm "Default", the 401 challenge, the bounded in-place Base64 decoder, and the hand-over
// to the access evaluation.
#include "server/core/basic_auth.h"

#include <cstring>

#include "common/realm.h"
#include "platform/text/text.h"
#include "server/core/access_check.h"
#include "server/core/connection.h"
#include "server/core/credential_cache.h"
#include "server/core/metrics.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/resources/http_messages.h"

namespace {

// The texts of the Basic exchange.
constexpr const char* kAuthorizationHeader = "Authorization";
constexpr const char* kBasicScheme = "Basic";
constexpr const char* kChallengePrefix = "Basic realm=";

// Credentials are wiped from the stack copy once checked; a plain memset before the end of
// the buffer's life may be removed by the compiler, a volatile store may not.
void WipeText(char* text, size_t capacity) {
  volatile char* bytes = text;
  for (size_t i = 0; i < capacity; i++) bytes[i] = 0;
}

bool IsTokenSeparator(char c) { return c == ' ' || c == '\t'; }

// Ends the token that starts at *cursor (after skipping separators) and moves the cursor
// past it. Returns the token, or nullptr when only separators remain.
char* NextToken(char** cursor) {
  char* start = *cursor;
  while (IsTokenSeparator(*start)) start++;
  if (*start == '\0') {
    *cursor = start;
    return nullptr;
  }
  char* end = start;
  while (*end != '\0' && !IsTokenSeparator(*end)) end++;
  if (*end != '\0') *end++ = '\0';
  *cursor = end;
  return start;
}

// The value of one Base64 character, or -1 outside the alphabet.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Checks Basic credentials (the header value after the scheme has been taken off) and
// records the user. False when they are refused.
bool AcceptBasicCredentials(Connection* connection, char* cursor) {
  char* credentials = NextToken(&cursor);
  char empty[1] = {'\0'};
  if (credentials == nullptr) credentials = empty;
  size_t length = DecodeBase64(credentials);
  credentials[length] = '\0';

  char* password = std::strchr(credentials, ':');
  if (password != nullptr) *password++ = '\0';
  else password = empty;
  // A decoded NUL ends the user name early; the realm then simply knows no such user.
  if (!CheckPasswordRemembered(&gServerSettings.realm, credentials, password)) return false;
  TextAssign(connection->authenticatedUser, credentials);
  return true;
}

}  // namespace

size_t DecodeBase64(char* text) {
  if (text == nullptr) return 0;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  unsigned char* out = reinterpret_cast<unsigned char*>(text);
  size_t produced = 0;
  // Each test below stops before reading past a character outside the alphabet, and the
  // terminator is outside it, so no read passes the end of the text.
  for (;;) {
    int a = Base64Value(in[0]);
    if (a < 0) break;
    int b = Base64Value(in[1]);
    if (b < 0) break;
    out[produced++] = static_cast<unsigned char>((a << 2) | (b >> 4));
    int c = Base64Value(in[2]);
    if (c < 0) break;
    out[produced++] = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
    int d = Base64Value(in[3]);
    if (d < 0) break;
    out[produced++] = static_cast<unsigned char>(((c & 0x03) << 6) | d);
    in += 4;
  }
  return produced;
}

uint32_t SendAuthChallenge(Connection* connection, const char* realm) {
  if (realm == nullptr || realm[0] == '\0') realm = kChallengeRealm;
  CountAccessDenied(401);
  char challenge[kChallengeHeaderValueCapacity];
  TextAssign(challenge, kChallengePrefix);
  TextAppend(challenge, realm);
  return SendErrorResponse(connection, 401, kMsgUnauthorized, challenge);
}

int AuthorizeRequest(Connection* connection, const char* filePath) {
  connection->authenticatedUser[0] = '\0';
  const char* header = FindHeader(connection->headerBlock, kAuthorizationHeader);
  if (header != nullptr) {
    char copy[kAuthorizationCopyCapacity];
    TextAssign(copy, header);
    char* cursor = copy;
    char* scheme = NextToken(&cursor);
    bool accepted = false;
    if (scheme != nullptr && EqualsNoCase(scheme, kBasicScheme)) {
      TextAssign(connection->authenticationScheme, kBasicScheme);
      accepted = AcceptBasicCredentials(connection, cursor);
    }
    WipeText(copy, sizeof copy);
    if (!accepted) {
      connection->authenticatedUser[0] = '\0';
      (void)SendAuthChallenge(connection, kChallengeRealm);
      return 1;
    }
  }

  switch (CheckAccess(connection, filePath)) {
    case kAccessProceed:
      return 0;
    case kAccessDenied:
      (void)SendAuthChallenge(connection, kChallengeRealm);
      return 1;
    case kAccessUnreadable:
      CountAccessDenied(404);
      (void)SendErrorResponse(connection, 404, kMsgUrlNotFound);
      return 1;
    default:  // kAccessHandled: the redirection has been sent
      return 1;
  }
}

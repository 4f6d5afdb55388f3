// Basic authentication: reading a request's Basic credentials, checking them against the
// realm "Default", the 401 challenge, and the bounded in-place Base64 decoder. Dispatch
// asks AuthorizeRequest before it serves any file or lists any directory.
#pragma once

#include <cstddef>
#include <cstdint>

struct Connection;

constexpr const char* kChallengeRealm = "Default";  // the realm every challenge names
constexpr size_t kAuthorizationCopyCapacity = 256;  // the header value is read as 255 characters
constexpr size_t kAuthTypeCapacity = 32;            // "Basic" and room to spare
constexpr size_t kChallengeHeaderValueCapacity = 128;  // "Basic realm=..." up to 127 characters

// The authorization step before a file is served or a directory listed. filePath is the
// mapped path (a directory path ends in "\"). Reads the Authorization header, checks Basic
// credentials against the realm (recording the user and "Basic" in the Connection), then
// runs the access evaluation. Returns 0 when the caller may go on; non-zero when this
// function has already answered the request (401 with the challenge, 404, or a redirect).
[[nodiscard]] int AuthorizeRequest(Connection* connection, const char* filePath);

// Answers 401 with message 1014 and the header "WWW-Authenticate: Basic realm=" followed
// by the realm (nullptr or empty means "Default"); the header is sent to HTTP/1.0 and later
// clients only. Returns 0 or the send failure code.
uint32_t SendAuthChallenge(Connection* connection, const char* realm);

// Decodes standard Base64 in place and returns the number of bytes produced; it stops at
// the first character outside the alphabet (the "=" padding included), so the output is
// never longer than the input. The caller terminates the text after the bytes produced.
size_t DecodeBase64(char* text);

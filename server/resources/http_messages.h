// The server's HTTP message table: the numbered texts of error responses (1001 to 1024, and 1032)
// and the product line of the "Server" header.
#pragma once

// A message text is at most 255 characters (the size NT's string loader was given).
constexpr int kHttpMessageMaxLength = 255;

// Message numbers, each named by what it tells the client.
constexpr int kMsgOnlyGetForHttp09 = 1001;
constexpr int kMsgProtocolNotHttp = 1002;
constexpr int kMsgTooMuchHeaderData = 1003;
constexpr int kMsgCannotSpawnThread = 1004;
constexpr int kMsgUrlInvalid = 1005;
constexpr int kMsgUrlNotFound = 1006;
constexpr int kMsgMethodUnknown = 1008;
constexpr int kMsgTypeNotAccepted = 1010;
constexpr int kMsgNotImplemented = 1011;
constexpr int kMsgBrowsingNotPermitted = 1012;
constexpr int kMsgUnauthorized = 1014;
constexpr int kMsgForbiddenByRule = 1015;
constexpr int kMsgProxyHostInvalid = 1016;
constexpr int kMsgProxyNoSocket = 1017;
constexpr int kMsgProxyCannotConnect = 1018;
constexpr int kMsgGopherTypeUnknown = 1019;
constexpr int kMsgFtpUnexpectedResponse = 1020;
constexpr int kMsgFtpNoDataConnection = 1021;
constexpr int kMsgOutOfMemory = 1023;
constexpr int kMsgProxyBadResponse = 1024;
constexpr int kMsgSecurePortOnly = 1032;   // a plain request on the HTTPS port

// The text of a message number, or "" for a number the table lacks. The text is static.
const char* HttpMessageText(int messageNumber);

// The "Server" header's product line; the version text (kServerVersion, names.h) follows.
extern const char* const kServerProductLine;

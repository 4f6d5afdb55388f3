// The HTTP message table and the "Server" product line, as the server sends them.
#include "server/resources/http_messages.h"

namespace {

// Pairs a message number with its fixed text. The pairs form one compiled-in table, which
// HttpMessageText walks from the front at each call, so rows need no order and numbers may have
// gaps, such as 1007 and 1009. A number must have one row only, since a second would not be
// reached.
struct HttpMessage {
  int number;
  const char* text;
};

// A new message needs its constant in the header and a row here; without the row the lookup gives
// an empty string.
constexpr HttpMessage kHttpMessages[] = {
    {kMsgOnlyGetForHttp09, "Invalid HTTP request: only GET method is valid for HTTP 0.9"},
    {kMsgProtocolNotHttp, "Invalid HTTP request: third argument does not start with HTTP/"},
    {kMsgTooMuchHeaderData, "Too much header data for server"},
    {kMsgCannotSpawnThread, "Server cannot spawn thread"},
    {kMsgUrlInvalid, "The requested URL is invalid"},
    {kMsgUrlNotFound, "The requested URL was not found"},
    {kMsgMethodUnknown, "The method is unknown to the server"},
    {kMsgTypeNotAccepted, "This document is of a type which is not supported by your browser"},
    {kMsgNotImplemented, "The server does not implement the operation you have requested"},
    {kMsgBrowsingNotPermitted, "Browsing is not permitted in that directory"},
    {kMsgUnauthorized, "Unauthorized -- authentication failed"},
    {kMsgForbiddenByRule, "Forbidden - by rule"},
    {kMsgProxyHostInvalid, "Host name invalid in proxy request"},
    {kMsgProxyNoSocket, "Cannot allocate socket for proxy request"},
    {kMsgProxyCannotConnect, "Proxy server cannot connect to original server"},
    {kMsgGopherTypeUnknown,
     "This Gopher document is of a type which is not understood by the proxy server"},
    {kMsgFtpUnexpectedResponse, "Unexpected response from FTP server"},
    {kMsgFtpNoDataConnection, "Cannot establish FTP data connection"},
    {kMsgOutOfMemory, "The server could not allocate sufficient memory"},
    {kMsgProxyBadResponse, "The proxy server could not understand the response"},
    {kMsgSecurePortOnly, "This port speaks HTTPS: ask for the page with an https:// URL"},
};

}  // namespace

// Ends in a slash and a space because the version text follows directly.
const char* const kServerProductLine = "Halvex Corporation Wendrake (TM) Server / ";

// Returns a pointer into the table's string literals, so the caller must not free it. For example,
// 1032 is found in the last row, while 1007 matches none.
const char* HttpMessageText(int messageNumber) {
  for (const HttpMessage& message : kHttpMessages) {
    if (message.number == messageNumber) return message.text;
  }
  // An empty string, not null, lets a caller use the result as text without a test.
  return "";
}

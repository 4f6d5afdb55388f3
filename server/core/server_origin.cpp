// How a client reached this server, and the origin our absolute URLs start with.
#include "server/core/server_origin.h"

#include "platform/text/text.h"
#include "server/core/connection.h"

namespace {

constexpr uint16_t kStandardHttpPort = 80;
constexpr uint16_t kStandardHttpsPort = 443;

}  // namespace

void StartServerOrigin(Connection* connection, bool secure, uint16_t port) {
  connection->secure = secure;
  // The number and its text must change together: AppendServerOrigin compares the number but
  // writes the text, which is formatted once here rather than for every URL.
  connection->urlPort = port;
  TextAssignFormat(connection->urlPortText, sizeof connection->urlPortText, "%u",
                   static_cast<unsigned>(port));
}

void AppendServerOrigin(const Connection* connection, char* text, size_t capacity) {
  TextAppend(text, capacity, connection->secure ? "https://" : "http://");
  TextAppend(text, capacity, connection->serverHostName);
  const uint16_t standard = connection->secure ? kStandardHttpsPort : kStandardHttpPort;
  if (connection->urlPort != standard) {
    TextAppend(text, capacity, ":");
    TextAppend(text, capacity, connection->urlPortText);
  }
}

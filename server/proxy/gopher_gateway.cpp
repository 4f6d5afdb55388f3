// The Gopher gateway: a Gopher request from the URL, menus turned into HTML pages with one
// linked line per item, and other documents passed through with the MIME type of their
// item type (and stored in the cache; menus never are).
#include <cstring>

#include "platform/text/text.h"
#include "server/core/directory_listing.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/core/url_mapping.h"
#include "server/proxy/cache_store.h"
#include "server/proxy/page_text.h"
#include "server/proxy/proxy.h"
#include "server/resources/http_messages.h"

namespace {

constexpr size_t kSelectorCapacity = 2048;     // the decoded selector
constexpr size_t kMenuLineCapacity = 2048;     // one menu line as read
constexpr size_t kMenuItemCapacity = 2048;     // one item of the HTML menu
constexpr size_t kPieceSize = 2048;            // document pieces
constexpr const char* kMenuStart =
    "<HTML>\r\n<HEAD><TITLE>Gopher menu</TITLE></HEAD>\r\n"
    "<BODY>\r\n<H1>Gopher Menu</H1><P><DL>\r\n";
constexpr const char* kMenuEnd = "</DL>\r\n</BODY>";

// Appends text URL-encoded, bounded by capacity.
void AppendEncoded(char* item, size_t capacity, const char* text) {
  const size_t used = std::strlen(item);
  UrlEncode(text, item + used, capacity - used, false);
}

// Builds one menu item from a menu line into item; false when the line gives no item.
bool BuildMenuItem(Connection* connection, const char* requestHost, char* line, char* item,
                   size_t capacity) {
  const char type = line[0];
  if (type == '\0') return false;
  char* display = line + 1;
  char* tab = std::strchr(display, '\t');
  if (tab == nullptr || tab[1] == '\0') return false;
  *tab = '\0';
  char* selector = tab + 1;
  tab = std::strchr(selector, '\t');
  if (tab == nullptr || tab[1] == '\0') return false;
  *tab = '\0';
  char* host = tab + 1;
  const char* port = nullptr;
  tab = std::strchr(host, '\t');
  if (tab != nullptr) {
    *tab = '\0';
    port = tab + 1;
    char* end = std::strchr(tab + 1, '\t');
    if (end != nullptr) *end = '\0';
  }
  if (host[0] == '\0') host = const_cast<char*>(requestHost);

  item[0] = '\0';
  TextAppend(item, capacity, "<DD>");
  AppendIconTag(connection, GopherIcon(type), item, capacity);
  // Host, port and type come from the menu's server like the selector: each is encoded,
  // so no byte of theirs can end the attribute and put markup of the server's into the
  // page.
  TextAppend(item, capacity, "<A HREF=\"gopher://");
  AppendEncoded(item, capacity, host);
  if (port != nullptr && port[0] != '\0' && std::strcmp(port, "70") != 0) {
    TextAppend(item, capacity, ":");
    AppendEncoded(item, capacity, port);
  }
  TextAppend(item, capacity, "/");
  const char typeText[2] = {type, '\0'};
  AppendEncoded(item, capacity, typeText);
  AppendEncoded(item, capacity, selector);
  TextAppend(item, capacity, "\">");
  AppendPageText(item, capacity, display);
  TextAppend(item, capacity, "</A>\r\n");
  return true;
}

// Sends the HTML menu built from the server's lines. False when a send failed.
bool SendMenu(Connection* connection, SocketHandle server, const char* host) {
  if (SendTextCounted(connection->socket, kMenuStart, &connection->bytesSent) != 0) return false;
  char line[kMenuLineCapacity];
  char item[kMenuItemCapacity];
  while (ReadLine(server, line, sizeof line) == 0) {
    if (line[0] == '.' || line[0] == '\0') break;
    if (!BuildMenuItem(connection, host, line, item, sizeof item)) continue;
    if (SendTextCounted(connection->socket, item, &connection->bytesSent) != 0) return false;
  }
  return SendTextCounted(connection->socket, kMenuEnd, &connection->bytesSent) == 0;
}

}  // namespace

bool SendGopherMenu(Connection* connection, SocketHandle server, const char* host) {
  return SendMenu(connection, server, host);
}

namespace {

// Relays a document; false when a send to the client failed. *stored is cleared at the
// first short write to the entry; *whole tells whether the server ended it by closing.
bool RelayDocument(Connection* connection, SocketHandle server, bool* storing, bool* whole) {
  char piece[kPieceSize];
  *whole = false;
  for (;;) {
    size_t received = 0;
    if (ReceiveSocket(server, piece, sizeof piece, 0, &received) != 0) return true;
    if (received == 0) break;
    if (SendAll(connection, piece, received) != 0) return false;
    connection->bytesSent += static_cast<uint32_t>(received);
    if (*storing && !CacheEntryWrite(connection, piece, received)) *storing = false;
  }
  *whole = true;
  return true;
}

}  // namespace

const char* GopherMimeType(char type) {
  const ProxySettings& proxy = gServerSettings.proxy;
  if (type == '\0') return nullptr;
  for (int slot = 0; slot <= kGopherTypeLastSlot && proxy.gopherTypes[slot].type != 0; ++slot) {
    if (proxy.gopherTypes[slot].type == static_cast<uint8_t>(type)) {
      return proxy.gopherTypes[slot].mimeType;
    }
  }
  return nullptr;
}

const char* GopherIcon(char type) {
  const ProxySettings& proxy = gServerSettings.proxy;
  int slot = 0;
  for (; slot <= kGopherTypeLastSlot && proxy.gopherTypes[slot].type != 0; ++slot) {
    if (type != '\0' && proxy.gopherTypes[slot].type == static_cast<uint8_t>(type)) break;
  }
  return proxy.gopherTypes[slot].iconUrl;
}

uint32_t GopherGateway(Connection* connection, const char* host, int32_t port, char* path,
                       CacheOutcome outcome) {
  char type = '\0';
  const char* selector = "";
  if (std::strcmp(path, "/") == 0) {
    type = '1';
  } else if (path[0] == '/') {
    type = path[1];
    selector = path + 2;
  }
  const char* mimeType = GopherMimeType(type);
  if (mimeType == nullptr) {
    if (outcome == CacheOutcome::Fill) CacheEntryDiscard(connection);
    if (outcome == CacheOutcome::Hit) CacheEntryClose(connection);
    return SendErrorResponse(connection, 500, kMsgGopherTypeUnknown);
  }
  char decoded[kSelectorCapacity];
  UrlDecode(selector, decoded, sizeof decoded);
  // A selector is one line: a CR or LF in it would send the server lines of the client's
  // making.
  if (std::strpbrk(decoded, "\r\n") != nullptr) {
    if (outcome == CacheOutcome::Fill) CacheEntryDiscard(connection);
    if (outcome == CacheOutcome::Hit) CacheEntryClose(connection);
    return SendErrorResponse(connection, 400, kMsgUrlInvalid);
  }

  OwnedSocket server;
  if (outcome != CacheOutcome::Hit) {
    SocketHandle socket = kInvalidSocket;
    if (uint32_t code = OriginConnect(connection, host, port < 0 ? kGopherDefaultPort : port,
                                      &socket)) {
      if (outcome == CacheOutcome::Fill) CacheEntryDiscard(connection);
      return code;
    }
    server.handle = socket;
    TextAppend(decoded, "\r\n");
    if (SendTextCounted(socket, decoded, nullptr) != 0) {
      if (outcome == CacheOutcome::Fill) CacheEntryDiscard(connection);
      return kResultSendFailed;
    }
    connection->bytesSent = 0;
  }
  bool failed = SendStandardHeaders(connection, 200, mimeType) != 0 ||
                SendText(connection, "\r\n") != 0;
  bool storing = outcome == CacheOutcome::Fill;
  bool whole = false;
  if (!failed && type == '1') {
    storing = false;
    // A menu is never stored, so a menu entry is never served either.
    failed = !SendMenu(connection, server.handle, host);
  } else if (!failed && outcome == CacheOutcome::Hit) {
    failed = CacheEntryServe(connection) != 0;
  } else if (!failed) {
    failed = !RelayDocument(connection, server.handle, &storing, &whole);
  }
  if (outcome == CacheOutcome::Fill) {
    if (!failed && storing && whole) {
      (void)CacheEntryFinish(connection, 0);
    } else {
      CacheEntryDiscard(connection);
    }
  } else if (outcome == CacheOutcome::Hit) {
    CacheEntryClose(connection);
  }
  return failed ? kResultSendFailed : 0;
}

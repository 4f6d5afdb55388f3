// The FTP gateway: an anonymous login, then a file fetched over an active-mode data
// connection, a directory listing turned into an HTML page, or a redirect to the directory
// form of the URL. Files may be stored in the cache; listings and redirects never are.
#include <cstdlib>
#include <cstring>

#include "platform/text/text.h"
#include "server/core/directory_listing.h"
#include "server/core/document_delivery.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/core/url_mapping.h"
#include "server/proxy/cache_store.h"
#include "server/proxy/page_text.h"
#include "server/proxy/proxy.h"
#include "server/resources/http_messages.h"

namespace {

constexpr size_t kReplyCapacity = 1024;           // the last reply line read
constexpr size_t kCommandCapacity = 2048;         // one command with CR LF
constexpr size_t kPieceSize = 256;                // file data pieces
// One line of a listing. A UNIX listing spends some 55 characters before the name, and a
// name may have 255: read in 128 bytes, as first designed, every name of more than about
// 70 characters came out as two wrong entries.
constexpr size_t kListingLineCapacity = 1024;
constexpr size_t kPageCapacity = 2048;            // one piece of the listing page
constexpr size_t kRedirectCapacity = 2048;        // the directory URL
constexpr size_t kPathCapacity = 1088;            // the decoded path: a request line's
constexpr size_t kPortArgumentCapacity = 24;     // "255,255,255,255,255,255" and the zero
// The anonymous password: an e-mail form whose local part begins with "-" (which asks old
// servers to keep their greeting short), 11 characters.
constexpr const char* kAnonymousPassword = "-anon@local";
// Connections to the data port from other hosts are turned away this often before the
// transfer is given up.
constexpr int kForeignDataConnections = 3;

struct FtpSession {
  Connection* connection;
  OwnedSocket control;
  Ipv4Endpoint local;
  char reply[kReplyCapacity];
};

bool IsReplyLine(const char* line) {
  return line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' &&
         line[2] >= '0' && line[2] <= '9' && line[3] == ' ';
}

int FtpReadReply(FtpSession* session) {
  return ReadFtpReply(session->control.handle, session->reply, sizeof session->reply);
}

bool SendCommand(FtpSession* session, const char* command, const char* argument) {
  char line[kCommandCapacity];
  TextAssign(line, sizeof line - 2, command);
  if (argument != nullptr && argument[0] != '\0') {
    TextAppend(line, sizeof line - 2, " ");
    TextAppend(line, sizeof line - 2, argument);
  }
  TextAppend(line, "\r\n");
  return SendTextCounted(session->control.handle, line, nullptr) == 0;
}

int FtpCommand(FtpSession* session, const char* command, const char* argument) {
  if (!SendCommand(session, command, argument)) return -1;
  int reply = 0;
  do {
    reply = FtpReadReply(session);
  } while (reply >= 100 && reply <= 199);
  return reply;
}

bool IsDone(int reply) { return reply >= 200 && reply <= 299; }

void SendUnexpected(FtpSession* session) {
  (void)SendErrorResponse(session->connection, 500, kMsgFtpUnexpectedResponse, session->reply);
}

bool FtpLogin(FtpSession* session, const char* host, int32_t port) {
  SocketHandle socket = kInvalidSocket;
  if (OriginConnect(session->connection, host, port < 0 ? kFtpDefaultPort : port, &socket) != 0) {
    return false;
  }
  session->control.handle = socket;
  (void)GetLocalEndpoint(socket, &session->local);
  session->reply[0] = '\0';
  int reply = 0;
  do {
    reply = FtpReadReply(session);
  } while (reply >= 100 && reply <= 199);
  bool loggedIn = false;
  if (IsDone(reply)) {
    reply = FtpCommand(session, "USER", "anonymous");
    if (IsDone(reply)) {
      loggedIn = true;
    } else if (reply >= 300 && reply <= 399) {
      loggedIn = IsDone(FtpCommand(session, "PASS", kAnonymousPassword));
    }
  }
  if (!loggedIn) {
    SendUnexpected(session);
    CloseSocket(session->control.Release());
  }
  return loggedIn;
}

bool FtpDataPort(FtpSession* session, OwnedSocket* listener) {
  SocketHandle socket = kInvalidSocket;
  Ipv4Endpoint bound{session->local.address, 0};
  if (CreateStreamSocket(&socket) != 0) {
    (void)SendErrorResponse(session->connection, 500, kMsgFtpNoDataConnection);
    return false;
  }
  listener->handle = socket;
  if (BindSocket(socket, bound) != 0 || GetLocalEndpoint(socket, &bound) != 0 ||
      ListenSocket(socket, 1) != 0 || SetReceiveTimeout(socket, FtpDataConnectionTimeoutMs()) != 0) {
    (void)SendErrorResponse(session->connection, 500, kMsgFtpNoDataConnection);
    CloseSocket(listener->Release());
    return false;
  }
  const unsigned char* address = reinterpret_cast<const unsigned char*>(&session->local.address);
  char argument[kPortArgumentCapacity];
  TextAssignFormat(argument, sizeof argument, "%d,%d,%d,%d,%d,%d", address[0], address[1],
                   address[2], address[3], bound.port / 256, bound.port % 256);
  if (!IsDone(FtpCommand(session, "PORT", argument))) {
    SendUnexpected(session);
    CloseSocket(listener->Release());
    return false;
  }
  return true;
}

bool FtpOpenData(FtpSession* session, const char* command, const char* argument,
                 const OwnedSocket& listener, OwnedSocket* data) {
  if (!SendCommand(session, command, argument)) {
    SendUnexpected(session);
    return false;
  }
  const int reply = FtpReadReply(session);
  if (reply < 100 || reply > 199) {
    SendUnexpected(session);
    return false;
  }
  // The data port is open to anyone who finds it: only a connection from the FTP server's
  // own address is the data, or another host could put its bytes into the response (and
  // the cache) in the server's name.
  Ipv4Endpoint server{};
  (void)GetPeerEndpoint(session->control.handle, &server);
  for (int attempt = 0; attempt < kForeignDataConnections; ++attempt) {
    SocketHandle accepted = kInvalidSocket;
    Ipv4Endpoint peer{};
    if (AcceptSocket(listener.handle, &accepted, &peer) != 0) break;
    if (peer.address == server.address) {
      data->handle = accepted;
      break;
    }
    CloseSocket(accepted);
  }
  if (data->handle == kInvalidSocket) {
    (void)SendErrorResponse(session->connection, 500, kMsgFtpNoDataConnection);
    return false;
  }
  const SocketHandle accepted = data->handle;
  (void)SetReceiveTimeout(accepted, OriginReceiveTimeoutMs());
  (void)SetSendTimeout(accepted, kOriginSendTimeoutMs);
  return true;
}

bool SendPiece(Connection* connection, const char* piece) {
  return SendTextCounted(connection->socket, piece, &connection->bytesSent) == 0;
}

// The name of a UNIX listing line (changed in place); *directory and *link from its mode.
const char* UnixListingName(char* line, bool* directory, bool* link) {
  *directory = line[0] == 'd';
  *link = line[0] == 'l';
  char* end = line + std::strlen(line);
  if (*link) {
    char* arrow = nullptr;
    for (char* at = std::strstr(line, "->"); at != nullptr; at = std::strstr(at + 1, "->")) {
      arrow = at;
    }
    if (arrow != nullptr) end = arrow;
  }
  while (end > line && end[-1] == ' ') --end;
  *end = '\0';
  char* blank = std::strrchr(line, ' ');
  return blank != nullptr ? blank + 1 : line;
}

void FtpListing(Connection* connection, SocketHandle data, bool unixMode, const char* path) {
  char page[kPageCapacity];
  TextAssign(page, "<HTML>\r\n<HEAD>\r\n<TITLE>Directory of ");
  AppendPageText(page, sizeof page, path);
  TextAppend(page, "</TITLE>\r\n</HEAD><BODY>\r\n<H1>Directory of ");
  AppendPageText(page, sizeof page, path);
  TextAppend(page, "</H1>\r\n");
  if (!SendPiece(connection, page)) return;

  page[0] = '\0';
  if (std::strcmp(path, "/") != 0) {
    char parent[kPathCapacity];
    TextAssign(parent, path);
    size_t length = std::strlen(parent);
    if (length > 0 && parent[length - 1] == '/') parent[--length] = '\0';
    char* slash = std::strrchr(parent, '/');
    if (slash != nullptr) slash[1] = '\0';
    TextAppend(page, "<P>Up to <A HREF=\"");
    const size_t used = std::strlen(page);
    UrlEncode(parent, page + used, sizeof page - used, false);
    TextAppend(page, "\">parent directory</A>\r\n");
  }
  TextAppend(page, "<P><PRE>\r\n");
  if (!SendPiece(connection, page)) return;

  const char* folderIcon = IconForMimeType(&gServerSettings, kFolderIconSlotName);
  const char* fileIcon = IconForMimeType(&gServerSettings, kDefaultIconSlotName);
  bool firstItem = true;
  char line[kListingLineCapacity];
  while (ReadLine(data, line, sizeof line) == 0) {
    page[0] = '\0';
    if (unixMode) {
      char* text = line;
      while (*text == ' ') ++text;
      if (*text == '\0') continue;
      if (firstItem && StartsWithNoCase(text, "total")) continue;
      firstItem = false;
      bool directory = false;
      bool link = false;
      const char* name = UnixListingName(text, &directory, &link);
      char shown[kListingLineCapacity + 1];
      TextAssign(shown, name);
      if (directory) TextAppend(shown, "/");
      AppendIconTag(connection, directory ? folderIcon : fileIcon, page, sizeof page);
      AppendAnchorStart(shown, true, false, page, sizeof page);
      AppendPageText(page, sizeof page, shown);
      AppendAnchorEnd(page, sizeof page);
      if (link) TextAppend(page, " (Symbolic link)");
    } else {
      if (EqualsNoCase(line, ".") || EqualsNoCase(line, "..")) continue;
      AppendAnchorStart(line, true, false, page, sizeof page);
      AppendPageText(page, sizeof page, line);
      AppendAnchorEnd(page, sizeof page);
    }
    TextAppend(page, "\r\n");
    if (!SendPiece(connection, page)) return;
  }
  (void)SendPiece(connection, "</PRE>\r\n</BODY>\r\n</HTML>\r\n");
}

}  // namespace

int ReadFtpReply(SocketHandle control, char* reply, size_t capacity) {
  for (;;) {
    if (ReadLine(control, reply, capacity) != 0) return -1;
    if (IsReplyLine(reply)) return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
  }
}

void SendFtpListing(Connection* connection, SocketHandle data, bool unixMode, const char* path) {
  FtpListing(connection, data, unixMode, path);
}

namespace {

// The MIME type by the file name, and whether it goes in ASCII mode.
const char* FtpMimeType(const char* name, bool* ascii) {
  *ascii = true;
  const char* dot = std::strrchr(name, '.');
  const char* extension = dot != nullptr ? dot + 1 : nullptr;
  if (extension != nullptr && (EqualsNoCase(extension, "html") || EqualsNoCase(extension, "htm"))) {
    return "text/html";
  }
  if ((extension != nullptr && EqualsNoCase(extension, "txt")) || EqualsNoCase(name, "READ.ME")) {
    return "text/plain";
  }
  *ascii = false;
  return "application/octet-string";
}

enum class FtpResult { Failed, File, Listing, Redirect };

// Sends the file's response. *storing is cleared at the first short write to the entry.
FtpResult ServeFtpFile(FtpSession* session, const char* name, CacheOutcome outcome,
                       bool* storing, bool* whole) {
  Connection* connection = session->connection;
  bool ascii = true;
  const char* mimeType = FtpMimeType(name, &ascii);
  if (!CheckAccept(mimeType, connection->headerBlock)) {
    (void)SendErrorResponse(connection, 400, kMsgTypeNotAccepted);
    return FtpResult::Failed;
  }
  OwnedSocket listener;
  OwnedSocket data;
  if (outcome != CacheOutcome::Hit) {
    if (!ascii && !IsDone(FtpCommand(session, "TYPE", "I"))) {
      SendUnexpected(session);
      return FtpResult::Failed;
    }
    if (!FtpDataPort(session, &listener)) return FtpResult::Failed;
    if (!FtpOpenData(session, "RETR", name, listener, &data)) return FtpResult::Failed;
  }
  if (SendStandardHeaders(connection, 200, mimeType) != 0 || SendText(connection, "\r\n") != 0) {
    return FtpResult::Failed;
  }
  if (outcome == CacheOutcome::Hit) {
    return CacheEntryServe(connection) == 0 ? FtpResult::File : FtpResult::Failed;
  }
  connection->bytesSent = 0;
  char piece[kPieceSize];
  *whole = false;
  for (;;) {
    size_t received = 0;
    if (ReceiveSocket(data.handle, piece, sizeof piece, 0, &received) != 0) return FtpResult::File;
    if (received == 0) break;
    if (SendAll(connection, piece, received) != 0) return FtpResult::Failed;
    connection->bytesSent += static_cast<uint32_t>(received);
    if (*storing && !CacheEntryWrite(connection, piece, received)) *storing = false;
  }
  *whole = true;
  return FtpResult::File;
}

FtpResult ListFtpDirectory(FtpSession* session, const char* path) {
  Connection* connection = session->connection;
  const int system = FtpCommand(session, "SYST", nullptr);
  bool unixMode = false;
  if (IsDone(system)) {
    const char* word = std::strchr(session->reply, ' ');
    if (word != nullptr) {
      while (*word == ' ') ++word;
      char second[kReplyCapacity];
      TextAssignCounted(second, sizeof second, word, std::strcspn(word, " "));
      unixMode = EqualsNoCase(second, "UNIX");
    }
  }
  OwnedSocket listener;
  OwnedSocket data;
  if (!FtpDataPort(session, &listener)) return FtpResult::Failed;
  if (!FtpOpenData(session, unixMode ? "LIST" : "NLST", nullptr, listener, &data)) {
    return FtpResult::Failed;
  }
  if (SendStandardHeaders(connection, 200, "text/html") != 0 || SendText(connection, "\r\n") != 0) {
    return FtpResult::Failed;
  }
  connection->bytesSent = 0;
  FtpListing(connection, data.handle, unixMode, path);
  return FtpResult::Listing;
}

}  // namespace

uint32_t FtpGateway(Connection* connection, const char* host, int32_t port, char* path,
                    CacheOutcome outcome) {
  FtpSession session{connection, OwnedSocket(), Ipv4Endpoint{}, {}};
  UrlDecode(path, path, std::strlen(path) + 1);
  FtpResult result = FtpResult::Failed;
  bool storing = outcome == CacheOutcome::Fill;
  bool whole = false;
  do {
    // A CR or LF would end the command it is put into and start one of the client's.
    if (std::strpbrk(path, "\r\n") != nullptr) {
      (void)SendErrorResponse(connection, 400, kMsgUrlInvalid);
      break;
    }
    if (outcome != CacheOutcome::Hit && !FtpLogin(&session, host, port)) break;
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
      (void)SendErrorResponse(connection, 400, kMsgUrlInvalid);
      break;
    }
    char directory[kPathCapacity];
    TextAssignCounted(directory, sizeof directory, path, static_cast<size_t>(slash - path));
    const char* name = slash + 1;
    if (directory[0] == '/' && directory[1] != '\0' && outcome != CacheOutcome::Hit &&
        !IsDone(FtpCommand(&session, "CWD", directory + 1))) {
      SendUnexpected(&session);
      break;
    }
    if (name[0] == '\0') {
      if (outcome == CacheOutcome::Hit) {
        // A listing is never stored; an entry for its URL is not ours to serve.
        (void)SendErrorResponse(connection, 400, kMsgUrlInvalid);
        break;
      }
      result = ListFtpDirectory(&session, path);
      break;
    }
    if (outcome != CacheOutcome::Hit && IsDone(FtpCommand(&session, "CWD", name))) {
      char url[kRedirectCapacity];
      TextAssign(url, "ftp://");
      TextAppend(url, host);
      if (port >= 0 && port != kFtpDefaultPort) TextAppendFormat(url, sizeof url, ":%d", port);
      const size_t used = std::strlen(url);
      UrlEncode(path, url + used, sizeof url - used - 1, false);
      TextAppend(url, "/");
      (void)SendRedirect(connection, url);
      result = FtpResult::Redirect;
      break;
    }
    result = ServeFtpFile(&session, name, outcome, &storing, &whole);
  } while (false);

  bool transferDone = true;
  if (session.control.handle != kInvalidSocket) {
    // The reply QUIT reads first is the transfer's own: it tells whether the file came whole.
    transferDone = IsDone(FtpCommand(&session, "QUIT", nullptr));
  }
  if (outcome == CacheOutcome::Fill) {
    if (result == FtpResult::File && storing && whole && transferDone) {
      (void)CacheEntryFinish(connection, 0);
    } else {
      CacheEntryDiscard(connection);
    }
  } else if (outcome == CacheOutcome::Hit) {
    CacheEntryClose(connection);
  }
  return result == FtpResult::Failed ? kResultSendFailed : 0;
}

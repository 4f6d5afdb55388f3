// The start and stop sequences of the server and the lookup of the computer's own
// addresses and names.
#include "server/core/startup.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/files/files.h"
#include "platform/net/net.h"
#include "platform/paths/paths.h"
#include "platform/services/services.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"
#include "server/core/access_cache.h"
#include "server/core/connection_thread.h"
#include "server/core/credential_cache.h"
#include "server/core/event_report.h"
#include "server/core/metrics.h"
#include "server/core/secure_listener.h"
#include "server/core/server_state.h"
#include "server/core/transaction_log.h"
#include "server/core/trusted_front.h"
#include "server/dynamic/cgi_gateway.h"
#include "server/proxy/proxy.h"

namespace {

constexpr uint32_t kNoLocalAddress = 1;
// The name of a log file, whose six letters "yymmdd" the log replaces with the day's date.
constexpr const char* kLogFileName = "KXyymmdd.LOG";

// Whether the start got the socket library, so the stop ends its use only then. Written
// by the service thread alone, which runs both sequences.
bool gSocketsStarted = false;

void ReportCheckpoint(uint32_t checkpoint) {
  (void)ReportServiceStatus(kServiceStartPending, 0, checkpoint, kStartWaitHintMs);
}

// The listening socket on the port of every address; returns 0 or the error (reported)
// with nothing left open.
uint32_t OpenListener(uint16_t port, SocketHandle* listener) {
  SocketHandle socket = kInvalidSocket;
  uint32_t code = CreateStreamSocket(&socket);
  if (code != 0) {
    ReportSystemError(kEventError, "socket", code);
    return code;
  }
  // Our side closes every connection, so its ports linger in TIME_WAIT: without this a
  // restart within a minute could not bind. A port another listener holds still fails.
  (void)SetReuseAddress(socket, true);
  // The system copies these to every socket the listener accepts, so a connection needs
  // no call of its own for them. The receive time-out bounds a connection thread's wait in
  // accept (its idle time); the connection thread sets the connection's own. A listener
  // that refuses them still serves, with the connection threads setting nothing more.
  (void)SetReceiveTimeout(socket, kConnectionThreadIdleMs);
  (void)SetSendTimeout(socket, kConnectionTimeoutMs);
  (void)SetKeepAlive(socket, true);
  code = BindAnyAddress(socket, port);
  if (code != 0) {
    ReportSystemError(kEventError, "bind", code);
    CloseSocket(socket);
    return code;
  }
  ReportCheckpoint(11);
  // The deepest backlog the system allows: a shallow one drops the connections of a burst
  // of clients, which then wait a second or more to try again.
  code = ListenSocket(socket, kListenBacklogMaximum);
  if (code != 0) {
    ReportSystemError(kEventError, "listen", code);
    CloseSocket(socket);
    return code;
  }
  *listener = socket;
  return 0;
}

// What the HTTP listener gives its connections beyond OpenListener's options, which the
// system copies to every socket it accepts as well. Each connection starts with its sends
// coalesced: an answer leaves in full segments, and the shutdown that ends it sends the
// rest together with the end of data, so a small answer is one segment carrying both
// (output that must be seen at once, a program's, is pushed piece by piece by its writer).
// Not for a listener whose connections wait for their peer in mid-exchange, as a TLS
// handshake does: each of its flights would wait 200 ms for more. And a connection
// reaches accept with its request begun (kSilentClientAcceptSeconds).
void PrepareHttpListener(SocketHandle listener) {
  (void)SetSendCoalescing(listener, true);
  (void)SetAcceptOnFirstData(listener, kSilentClientAcceptSeconds);
}

void BuildLogFilePath() {
  char* path = gTransactionLog.filePath;
  if (gServerSettings.logDirectory[0] != '\0') {
    TextAssign(path, kLogFilePathCapacity, gServerSettings.logDirectory);
  } else {
    (void)GetWindowsDirectoryText(path, kLogFilePathCapacity);
  }
  const size_t length = std::strlen(path);
  if (length == 0 || path[length - 1] != '\\') TextAppend(path, kLogFilePathCapacity, "\\");
  TextAppend(path, kLogFilePathCapacity, kLogFileName);
}

}  // namespace

void LookupLocalAddresses() {
  gLocalAddresses.count = 0;
  uint32_t addresses[kLocalAddressLimit];
  size_t count = 0;
  if (LookupOwnAddresses(addresses, kLocalAddressLimit, &count) != 0) return;
  for (size_t i = 0; i < count && i < kLocalAddressLimit; ++i) {
    LocalAddressEntry& entry = gLocalAddresses.entries[i];
    entry.address = addresses[i];
    FormatDottedAddress(addresses[i], entry.addressText, sizeof entry.addressText);
    entry.hostName[0] = '\0';
  }
  gLocalAddresses.count = count < kLocalAddressLimit ? count : kLocalAddressLimit;
  // The answer of a reverse lookup is large; the table keeps only its official name.
  HostNames* names = new (std::nothrow) HostNames;
  if (names == nullptr) return;
  for (size_t i = 0; i < gLocalAddresses.count; ++i) {
    LocalAddressEntry& entry = gLocalAddresses.entries[i];
    if (LookupAddressNames(entry.address, names) == 0) {
      TextAssign(entry.hostName, names->officialName);
    }
  }
  delete names;
}

uint32_t StartServer() {
  ReportCheckpoint(4);
  LogEvent(kEventInformation, kEventServiceStarting);
  gListener.stopping = false;

  // The log lock lives as long as the process (see server_state.h); only the cache's
  // mutex is made here.
  ReportCheckpoint(5);
  uint32_t code = CreateAccessCacheMutex();
  if (code != 0) return code;

  ReportCheckpoint(6);
  LoadServerSettings(&gServerSettings);
  ForgetVerifiedCredentials();   // what passed against the realm read before counts no more
  StartMetrics();
  ReportRefusedProgramTypes(gServerSettings);
  KeepAddressFronts();

  ReportCheckpoint(7);
  code = ProxyStartup();
  if (code != 0) return code;

  code = NetStartup();
  gSocketsStarted = code == 0;
  if (code != 0) {
    ReportSystemError(kEventError, "WSAStartup", code);
    return code;
  }

  ReportCheckpoint(8);
  code = SetCurrentDirectoryTo(gServerSettings.dataDirectory);
  if (code != 0) {
    LogEvent(kEventError, kEventCannotChangeDirectory, gServerSettings.dataDirectory);
    return code;
  }

  ReportCheckpoint(9);
  LookupLocalAddresses();
  if (gLocalAddresses.count == 0) {
    LogEvent(kEventError, kEventNoLocalAddress);
    return kNoLocalAddress;
  }

  ReportCheckpoint(10);
  SocketHandle listener = kInvalidSocket;
  code = OpenListener(gServerSettings.port, &listener);
  if (code != 0) return code;
  PrepareHttpListener(listener);
  gListener.socket = listener;
  // The HTTPS listener is the plain one's companion: when it cannot be had the plain port
  // serves alone (the reason is in the event log).
  SocketHandle secureListener = kInvalidSocket;
  if (PrepareSecureListener() && OpenListener(gServerSettings.securePort, &secureListener) == 0) {
    // A TLS client speaks first: its thread starts with the client's hello at hand.
    (void)SetAcceptOnFirstData(secureListener, kHandshakeTimeoutMs / 1000);
    gListener.secureSocket = secureListener;
  }

  BuildLogFilePath();

  ReportCheckpoint(12);
  code = StartAcceptingConnections();
  if (code != 0) {
    CloseSocket(gListener.socket.exchange(kClosedSocket));
    CloseSocket(gListener.secureSocket.exchange(kClosedSocket));
    return code;
  }
  return 0;
}

void StopServer() {
  gListener.stopping = true;
  CloseSocket(gListener.socket.exchange(kClosedSocket));
  CloseSocket(gListener.secureSocket.exchange(kClosedSocket));
  StopAcceptingConnections();
  // Connection threads held at the closed gate by a pause hold what they accepted: let
  // them see the stop.
  OpenRunGate();
  // Requests in flight finish with the log and the access cache still there; a client
  // that is still sending when the wait ends is cut off with the process.
  (void)WaitForConnectionsInFlight(kStopDrainMs);
  if (gSocketsStarted) {
    NetCleanup();
    gSocketsStarted = false;
  }
  CloseTransactionLog();
  // The realm's lists stay as they are: connection threads still answering a request read
  // them without a lock, so freeing them here would pull the users and groups from under a
  // password check in progress. The next start frees them before it loads the realm again,
  // and otherwise they end with the process, as those threads do.
  CloseAccessCache();
  LogEvent(kEventInformation, kEventServiceTerminating);
}

// The accept loop, which hands each connection to a thread of its own once the pause gate
// is open, and the connection thread, which reads, answers, drains and logs one request.
#include "server/core/connection_thread.h"

#include <atomic>
#include <cstdint>

#include "platform/net/net.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"
#include "server/core/connection.h"
#include "server/core/event_report.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/core/transaction_log.h"

namespace {

constexpr int kThreadSpawnStatus = 500;
constexpr int kMessageCannotSpawnThread = 1004;   // "Server cannot spawn thread"
constexpr size_t kDrainChunk = 512;               // what is left of a request, discarded

// Closes the listening socket once: the stop and the loop may both try.
void CloseListener() { CloseSocket(gListener.socket.exchange(kClosedSocket)); }

// Remembers the failures of one streak of failed accepts, so that a cause that persists
// (the descriptors of the process exhausted) is reported once and not at every retry. The
// loop keeps one descriptor in reserve (a spare socket): without it the event log could not
// open its own file to report that the descriptors ran out.
struct AcceptFailures {
  uint32_t lastCode = 0;
  uint32_t pauseMs = 0;
  SocketHandle spare = kInvalidSocket;
};

void ReportAcceptFailure(AcceptFailures& failures, uint32_t code, const char* function) {
  CloseSocket(failures.spare);
  failures.spare = kInvalidSocket;
  if (function != nullptr) {
    ReportSystemError(kEventError, function, code);
  } else {
    LogEvent(kEventError, kEventRuntimeFunctionFailed, "malloc");
  }
  (void)CreateStreamSocket(&failures.spare);
}

void BackOffAfterFailure(AcceptFailures& failures, uint32_t code, const char* function) {
  if (code != failures.lastCode) ReportAcceptFailure(failures, code, function);
  failures.lastCode = code;
  failures.pauseMs = failures.pauseMs == 0 ? kAcceptBackoffFirstMs : failures.pauseMs * 2;
  if (failures.pauseMs > kAcceptBackoffLongestMs) failures.pauseMs = kAcceptBackoffLongestMs;
  SleepMilliseconds(failures.pauseMs);
}

// Counted from the hand-over to the thread until the thread is done with the connection.
std::atomic<size_t> gConnectionsInFlight{0};

// Hands the accepted connection to its own thread; answers it with the error page when no
// thread can be had.
void StartConnectionThread(Connection* connection) {
  gConnectionsInFlight.fetch_add(1);
  if (StartParkedThread(gConnectionThreads, ConnectionThread, connection) == 0) return;
  gConnectionsInFlight.fetch_sub(1);
  LogEvent(kEventError, kEventRuntimeFunctionFailed, "_beginthread");
  // No request line has been read, so only the page's body goes out.
  (void)SendErrorResponse(connection, kThreadSpawnStatus, kMessageCannotSpawnThread);
  CloseSocket(connection->socket);
  FreeConnection(connection);
}

void DiscardUntilClosed(SocketHandle socket) {
  char discarded[kDrainChunk];
  size_t received = 0;
  while (ReceiveSocket(socket, discarded, sizeof discarded, 0, &received) == 0 && received > 0) {
  }
}

}  // namespace

ParkedThreads gConnectionThreads{.stackSize = kConnectionThreadStackSize,
                                 .idleMilliseconds = kConnectionThreadIdleMs};

void ChooseServerHostName(Connection* connection) {
  const char* name = connection->localAddressText;
  for (size_t i = 0; i < gLocalAddresses.count; ++i) {
    const LocalAddressEntry& entry = gLocalAddresses.entries[i];
    if (entry.address != connection->localAddress.address) continue;
    name = entry.hostName[0] != '\0' ? entry.hostName : entry.addressText;
    break;
  }
  TextAssign(connection->serverHostName, name);
}

void AcceptLoop(void* listener) {
  const SocketHandle socket = static_cast<SocketHandle>(reinterpret_cast<intptr_t>(listener));
  // A marker the failure streak starts from; no real code is this.
  constexpr uint32_t kAllocationFailed = 0xFFFFFFFF;
  AcceptFailures failures;
  (void)CreateStreamSocket(&failures.spare);
  while (!gListener.stopping.load()) {
    Connection* connection = AllocateConnection();
    if (connection == nullptr) {
      BackOffAfterFailure(failures, kAllocationFailed, nullptr);
      continue;
    }
    const uint32_t code = AcceptSocket(socket, &connection->socket, &connection->clientAddress);
    if (code != 0) {
      FreeConnection(connection);
      if (gListener.stopping.load()) break;
      BackOffAfterFailure(failures, code, "accept");
      continue;
    }
    failures.lastCode = 0;
    failures.pauseMs = 0;
    if (GetLocalEndpoint(connection->socket, &connection->localAddress) != 0 ||
        connection->localAddress.address == 0) {
      CloseSocket(connection->socket);
      FreeConnection(connection);
      continue;
    }
    if (!WaitForRunGate()) {
      CloseSocket(connection->socket);
      FreeConnection(connection);
      break;
    }
    StartConnectionThread(connection);
  }
  CloseSocket(failures.spare);
  CloseListener();
}

void ConnectionThread(void* context) {
  Connection* connection = static_cast<Connection*>(context);
  const SocketHandle socket = connection->socket;
  // The thread may have carried another connection before: its last error is not ours.
  SetLastSocketError(0);
  // Time-outs and keep-alive only bound how long a dead client can hold the thread; a
  // socket that refuses them is still served.
  (void)SetReceiveTimeout(socket, kConnectionTimeoutMs);
  (void)SetSendTimeout(socket, kConnectionTimeoutMs);
  (void)SetKeepAlive(socket, true);
  FormatDottedAddress(connection->clientAddress.address, connection->clientAddressText,
                      sizeof connection->clientAddressText);
  FormatDottedAddress(connection->localAddress.address, connection->localAddressText,
                      sizeof connection->localAddressText);
  ChooseServerHostName(connection);

  if (ReadLine(socket, connection->requestLine, kRequestLineCapacity) != 0) {
    CloseSocket(socket);
    FreeConnection(connection);
    gConnectionsInFlight.fetch_sub(1);
    return;
  }
  if (gServerSettings.loggingEnabled) {
    connection->requestTime = static_cast<uint32_t>(CurrentLogTime());
  }
  ParseRequest(connection);

  if (connection->socket != kClosedSocket) {
    // The client sees the whole response before the connection goes, even while it is
    // still sending: our side ends first, then we wait for its end. The end also sends
    // what coalescing still holds (a response written in pieces switched it on).
    ShutdownSending(connection->socket);
    DiscardUntilClosed(connection->socket);
    CloseSocket(connection->socket);
    connection->socket = kClosedSocket;
  }
  if (gServerSettings.loggingEnabled) WriteTransactionLog(connection);
  FreeConnection(connection);
  gConnectionsInFlight.fetch_sub(1);
}

size_t CountConnectionsInFlight() { return gConnectionsInFlight.load(); }

bool WaitForConnectionsInFlight(uint32_t milliseconds) {
  constexpr uint32_t kLookEveryMs = 10;
  for (uint32_t waited = 0; gConnectionsInFlight.load() != 0; waited += kLookEveryMs) {
    if (waited >= milliseconds) return false;
    SleepMilliseconds(kLookEveryMs);
  }
  return true;
}

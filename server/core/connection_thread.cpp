// The connection threads: they accept on the shared listeners themselves, hold what they
// accept at the pause gate, bring in another accepting thread when few are left, and read,
// answer, drain and log one request each time.
#include "server/core/connection_thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/net/net.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"
#include "server/core/connection.h"
#include "server/core/event_report.h"
#include "server/core/metrics.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/secure_listener.h"
#include "server/core/server_origin.h"
#include "server/core/server_state.h"
#include "server/core/transaction_log.h"
#include "server/core/trusted_front.h"

namespace {

constexpr int kThreadSpawnStatus = 500;
constexpr int kMessageCannotSpawnThread = 1004;   // "Server cannot spawn thread"
constexpr size_t kDrainChunk = 512;               // what is left of a request, discarded
// A marker the failure streak starts from; no real code is this.
constexpr uint32_t kAllocationFailed = 0xFFFFFFFF;

// Remembers the failures of one streak of failed accepts, shared by every accepting
// thread, so that a cause that persists (the descriptors of the process exhausted) is
// reported once and not at every retry. One descriptor is kept in reserve (a spare
// socket): without it the event log could not open its own file to report that the
// descriptors ran out. Everything but `inStreak` is guarded by `lock`; `inStreak` lets a
// successful accept see without the lock that there is no streak to end.
struct AcceptFailures {
  std::mutex lock;
  uint32_t lastCode = 0;
  uint32_t pauseMs = 0;
  SocketHandle spare = kInvalidSocket;
  bool accepting = false;   // between StartAcceptingConnections and the stop
  std::atomic<bool> inStreak{false};
};
AcceptFailures gAcceptFailures;

// A listener and the threads waiting in accept on it, and those being brought in to:
// counted by whoever commits the thread to accepting, before it gets there, so that
// threads taking connections at once see each other's replacements. The plain and the
// HTTPS listener each have their own, so neither's clients wait for the other's threads.
struct AcceptingSide {
  std::atomic<int>& listener;
  const bool secure;
  std::atomic<size_t> threads{0};
};
AcceptingSide gPlainSide{gListener.socket, false};
AcceptingSide gSecureSide{gListener.secureSocket, true};

// Counted from the pause gate until the thread is done with the connection.
std::atomic<size_t> gConnectionsInFlight{0};

void ReportAcceptFailure(AcceptFailures& failures, uint32_t code, const char* function) {
  CloseSocket(failures.spare);
  failures.spare = kInvalidSocket;
  if (function != nullptr) {
    ReportSystemError(kEventError, function, code);
  } else {
    LogEvent(kEventError, kEventRuntimeFunctionFailed, "malloc");
  }
  if (failures.accepting) (void)CreateStreamSocket(&failures.spare);
}

void BackOffAfterFailure(uint32_t code, const char* function) {
  AcceptFailures& failures = gAcceptFailures;
  uint32_t pauseMs;
  {
    std::lock_guard<std::mutex> hold(failures.lock);
    if (code != failures.lastCode) ReportAcceptFailure(failures, code, function);
    failures.lastCode = code;
    failures.pauseMs = failures.pauseMs == 0 ? kAcceptBackoffFirstMs : failures.pauseMs * 2;
    if (failures.pauseMs > kAcceptBackoffLongestMs) failures.pauseMs = kAcceptBackoffLongestMs;
    pauseMs = failures.pauseMs;
    failures.inStreak.store(true);
  }
  SleepMilliseconds(pauseMs);
}

void EndFailureStreak() {
  AcceptFailures& failures = gAcceptFailures;
  if (!failures.inStreak.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> hold(failures.lock);
  failures.lastCode = 0;
  failures.pauseMs = 0;
  failures.inStreak.store(false);
}

// Whether a failed accept on `listener` is the stop's doing: the stop sets the flag and
// closes the listener, or the listener has been replaced by a later start.
bool IsListenerGone(const AcceptingSide& side, SocketHandle listener) {
  return gListener.stopping.load() || side.listener.load() != listener;
}

// Counts the calling thread in among the accepting ones, unless enough of them wait or
// accepts are failing (the one thread left accepting rides that out alone).
bool JoinAcceptingThreads(AcceptingSide& side) {
  if (gAcceptFailures.inStreak.load(std::memory_order_relaxed)) return false;
  size_t count = side.threads.load();
  const size_t limit = AcceptingThreadLimit();
  while (count < limit) {
    if (side.threads.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

// Counts the calling thread out of the accepting ones unless it is the last of them, which
// must go on accepting.
bool LeaveAcceptingThreadsUnlessLast(AcceptingSide& side) {
  size_t count = side.threads.load();
  while (count > 1) {
    if (side.threads.compare_exchange_weak(count, count - 1)) return true;
  }
  return false;
}

bool AcceptConnections(void* context);

// Commits a parked thread, or a new one, to accepting. Returns 0 or kErrorNotEnoughMemory.
uint32_t BringInAcceptingThread(AcceptingSide& side) {
  side.threads.fetch_add(1);
  const uint32_t code = StartReusableThread(gConnectionThreads, AcceptConnections, &side);
  if (code != 0) side.threads.fetch_sub(1);
  return code;
}

// Answers a connection for which no thread could be had with the error page.
void AnswerWithoutThread(Connection* connection) {
  LogEvent(kEventError, kEventRuntimeFunctionFailed, "_beginthread");
  // No request line has been read, so only the page's body goes out; a TLS client could
  // not read it before its handshake.
  if (!connection->onSecureListener)
    (void)SendErrorResponse(connection, kThreadSpawnStatus, kMessageCannotSpawnThread);
  CloseUnsharedSocket(connection->socket);
  FreeConnection(connection);
}

// Counts the calling thread out of the accepting ones for good (the stop): *leave is set
// and there is no connection.
Connection* LeaveAcceptingThreads(AcceptingSide& side, bool* leave) {
  side.threads.fetch_sub(1);
  *leave = true;
  return nullptr;
}

// Accepts the next connection into a new record, and holds it at the pause gate. Returns
// the record, or nullptr when there is none to serve now; then *leave says whether the
// thread has left the accepting ones (counted out: the stop, or its idle time passed) or
// tries again.
Connection* AcceptNextConnection(AcceptingSide& side, bool* leave) {
  *leave = false;
  if (!WaitForRunGate()) return LeaveAcceptingThreads(side, leave);
  const SocketHandle listener = side.listener.load();
  Connection* connection = AllocateConnection();
  if (connection == nullptr) {
    if (IsListenerGone(side, listener)) return LeaveAcceptingThreads(side, leave);
    *leave = LeaveAcceptingThreadsUnlessLast(side);
    if (!*leave) BackOffAfterFailure(kAllocationFailed, nullptr);
    return nullptr;
  }
  const uint32_t code = AcceptSocket(listener, &connection->socket, &connection->clientAddress);
  if (code != 0) {
    FreeConnection(connection);
    if (IsListenerGone(side, listener)) return LeaveAcceptingThreads(side, leave);
    if (code == kWsaTimedOut) {
      // The listener's receive time-out: this thread has waited its idle time. The last
      // accepting thread stays, so that one always waits in accept.
      *leave = LeaveAcceptingThreadsUnlessLast(side);
    } else if (!(*leave = LeaveAcceptingThreadsUnlessLast(side))) {
      // Only the last accepting thread rides out a failure: the others leave, so that no
      // accept takes the descriptor the report frees for a moment (the event log's own).
      BackOffAfterFailure(code, "accept");
    }
    return nullptr;
  }
  EndFailureStreak();
  if (GetLocalEndpoint(connection->socket, &connection->localAddress) != 0 ||
      connection->localAddress.address == 0) {
    CloseUnsharedSocket(connection->socket);
    FreeConnection(connection);
    return nullptr;
  }
  // Accepted while paused: held here until the service continues.
  if (!WaitForRunGate()) {
    CloseUnsharedSocket(connection->socket);
    FreeConnection(connection);
    return LeaveAcceptingThreads(side, leave);
  }
  connection->onSecureListener = side.secure;
  return connection;
}

// The work of a connection thread, counted among the accepting threads when it starts:
// accept, serve, and accept again while fewer than AcceptingThreadLimit() others do.
// Returns true to park the thread, false to end it (the stop, or its idle time in accept).
bool AcceptConnections(void* context) {
  AcceptingSide& side = *static_cast<AcceptingSide*>(context);
  for (;;) {
    bool leave = false;
    Connection* connection = AcceptNextConnection(side, &leave);
    if (leave) return false;
    if (connection == nullptr) continue;
    // With few others left in accept a thread brings in one more before it serves, so a
    // thread always waits in accept. When none can be had and no other accepts, this one
    // answers with the error page and goes on accepting itself.
    const size_t othersAccepting = side.threads.fetch_sub(1) - 1;
    if (othersAccepting < AcceptingThreadsKept() && !gListener.stopping.load() &&
        BringInAcceptingThread(side) != 0 && othersAccepting == 0) {
      side.threads.fetch_add(1);
      AnswerWithoutThread(connection);
      continue;
    }
    gConnectionsInFlight.fetch_add(1);
    ConnectionThread(connection);
    if (gListener.stopping.load() || !JoinAcceptingThreads(side)) return true;
  }
}

void DiscardUntilClosed(SocketHandle socket) {
  char discarded[kDrainChunk];
  size_t received = 0;
  while (ReceiveSocket(socket, discarded, sizeof discarded, 0, &received) == 0 && received > 0) {
  }
}

// Closes a connection that ends before its request is read, with nothing to log.
void EndUnansweredConnection(Connection* connection) {
  CloseUnsharedSocket(connection->socket);
  FreeConnection(connection);
  gConnectionsInFlight.fetch_sub(1);
}

}  // namespace

size_t AcceptingThreadLimit() {
  static const size_t limit = [] {
    const size_t wanted = kAcceptingThreadsPerProcessor * CountUsableProcessors();
    if (wanted < kAcceptingThreadLimitLeast) return kAcceptingThreadLimitLeast;
    return wanted < kAcceptingThreadLimitMost ? wanted : kAcceptingThreadLimitMost;
  }();
  return limit;
}

size_t AcceptingThreadsKept() {
  static const size_t kept = [] {
    const size_t wanted = CountUsableProcessors() / 2;
    if (wanted < 1) return size_t{1};
    return wanted < kAcceptingThreadsKeptMost ? wanted : kAcceptingThreadsKeptMost;
  }();
  return kept;
}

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

uint32_t StartAcceptingConnections() {
  {
    std::lock_guard<std::mutex> hold(gAcceptFailures.lock);
    gAcceptFailures.accepting = true;
    gAcceptFailures.lastCode = 0;
    gAcceptFailures.pauseMs = 0;
    gAcceptFailures.inStreak.store(false);
    if (gAcceptFailures.spare == kInvalidSocket) (void)CreateStreamSocket(&gAcceptFailures.spare);
  }
  uint32_t code = BringInAcceptingThread(gPlainSide);
  if (code == 0 && gListener.secureSocket.load() != kClosedSocket)
    code = BringInAcceptingThread(gSecureSide);
  return code;
}

void StopAcceptingConnections() {
  std::lock_guard<std::mutex> hold(gAcceptFailures.lock);
  gAcceptFailures.accepting = false;
  CloseSocket(gAcceptFailures.spare);
  gAcceptFailures.spare = kInvalidSocket;
}

size_t CountAcceptingThreads() { return gPlainSide.threads.load() + gSecureSide.threads.load(); }

void ConnectionThread(void* context) {
  Connection* connection = static_cast<Connection*>(context);
  const SocketHandle socket = connection->socket;
  // The thread may have carried another connection before: its last error is not ours.
  SetLastSocketError(0);
  // Time-outs and keep-alive only bound how long a dead client can hold the thread; a
  // socket that refuses them is still served. The socket has the listener's send time-out
  // and keep-alive already (the system copies both to every accepted socket); its receive
  // time-out is the listener's idle wait until this call.
  (void)SetReceiveTimeout(socket, kConnectionTimeoutMs);
  FormatDottedAddress(connection->clientAddress.address, connection->clientAddressText,
                      sizeof connection->clientAddressText);
  FormatDottedAddress(connection->localAddress.address, connection->localAddressText,
                      sizeof connection->localAddressText);
  ChooseServerHostName(connection);
  if (connection->onSecureListener) {
    StartServerOrigin(connection, true, gServerSettings.securePort);
  } else {
    StartServerOrigin(connection, false, gServerSettings.port);
  }
  // A trusted front names the client before anything of the client's own arrives, TLS
  // included.
  if (!TakeFrontHeader(connection)) {
    EndUnansweredConnection(connection);
    return;
  }
  // A connection on the HTTPS listener speaks TLS from here on, or has been answered.
  if (connection->onSecureListener && !StartSecureConnection(connection)) {
    EndUnansweredConnection(connection);
    return;
  }

  // One look at the socket sees the request line and, as a rule, the header block after
  // it, which the header reader then takes without looking again.
  ReadAhead ahead;
  if (ReadRequestLine(socket, connection->requestLine, kRequestLineCapacity, &ahead) != 0) {
    EndUnansweredConnection(connection);
    return;
  }
  NoteRequestStart();
  if (gServerSettings.loggingEnabled) {
    connection->requestTime = static_cast<uint32_t>(CurrentLogTime());
  }
  connection->readAhead = &ahead;
  ParseRequest(connection);
  connection->readAhead = nullptr;

  if (connection->socket != kClosedSocket) {
    // The client sees the whole response before the connection goes, even while it is
    // still sending: our side ends first, then we wait for its end. The end also sends
    // what coalescing still holds, with the end of data riding on the answer's last
    // segment (the listener's sockets start coalesced).
    ShutdownSending(connection->socket);
    DiscardUntilClosed(connection->socket);
    CloseUnsharedSocket(connection->socket);
    connection->socket = kClosedSocket;
  }
  if (gServerSettings.loggingEnabled) WriteTransactionLog(connection);
  CountRequest(connection);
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

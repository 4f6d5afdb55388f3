// The peers of the proxy's end-to-end tests: origin servers on loopback that the tests
// start and stop themselves (nginx, vsftpd, gophernicus behind a one-connection launcher,
// and small servers of the test's own that answer exactly as scripted), and curl used
// through korax as its proxy.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

// A program started in the background, stopped (SIGTERM, then SIGKILL) by its PID when the
// object goes.
struct PeerProcess {
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Starts argv[0] with the arguments, output to logPath. False when it cannot start.
  bool Start(const std::vector<std::string>& arguments, const std::string& logPath);
  void Stop();
  pid_t pid = 0;
};

// Waits until something accepts connections on 127.0.0.1:port (at most timeoutMs).
bool WaitForListener(uint16_t port, int timeoutMs = 10000);

// A server of the test's own on a free loopback port: each connection is read up to the
// end of its request head (an empty line, or a line alone for a Gopher selector or an
// FTP-less protocol: `headOnly` false reads nothing first) and handed to `answer` with the
// socket and what was read. Every request read is kept for the test to look at.
struct ScriptedServer {
  using Answer = std::function<void(int socket, const std::string& request)>;
  ScriptedServer(Answer answer, bool readHead = true);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  std::vector<std::string> Requests();
  size_t Connections() const { return connections.load(); }
  uint16_t port = 0;
  int listener = -1;
  Answer answer;
  bool readHead;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> connections{0};
  std::mutex lock;
  std::vector<std::string> requests;
  std::vector<std::thread> workers;
  std::thread acceptor;
};

// Sends all bytes on a socket (ignoring failures: the peer may be gone on purpose).
void SendBytes(int socket, const std::string& bytes);

// Reads one CR LF or LF ended line from a socket (without its ending); false at the end.
bool ReceiveLine(int socket, std::string* line);

// nginx serving `documentRoot` on a free loopback port, started by the test.
struct NginxPeer {
  bool Start(const std::string& folder, const std::string& documentRoot);
  uint16_t port = 0;
  PeerProcess process;
};

// vsftpd: standalone, anonymous only, active mode, on a free loopback port, its anonymous
// root `anonymousRoot` (which must not be writable by its user).
struct VsftpdPeer {
  bool Start(const std::string& folder, const std::string& anonymousRoot);
  uint16_t port = 0;
  PeerProcess process;
};

// gophernicus serving `root`: a launcher of the test's own accepts each connection on a
// free loopback port and runs gophernicus on it as "nobody", as inetd would; the root and
// the folders above it must be open to that user.
struct GophernicusPeer {
  bool Start(const std::string& root);
  ~GophernicusPeer();
  uint16_t port = 0;
  int listener = -1;
  std::string root;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
};

// Runs curl with korax on proxyPort as its HTTP proxy for one URL: -s, -S, the arguments
// given, and "-w '\n%{http_code}'" so that the status ends the output.
ProgramRun CurlThroughProxy(uint16_t proxyPort, const std::string& url,
                            const std::string& arguments = "");

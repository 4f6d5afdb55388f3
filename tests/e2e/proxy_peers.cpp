// The proxy tests' peers: background programs, scripted servers, nginx, vsftpd,
// gophernicus and curl through the proxy.
#include "tests/e2e/proxy_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tests/support/temp_root.h"

// Runs the far ends the proxy tests talk to, and curl as the client in front. External daemons are
// spawned as child processes, and their start counts as done once a loopback port accepts a
// connection. In-process servers listen on a port the kernel picks and run an accept thread that
// polls a stop flag. Their destructors set that flag, join the thread and only then close the
// listener, so the thread does not poll a descriptor that is already closed.
extern char** environ;

namespace {

// A listening socket on a free loopback port.
int ListenOnLoopback(uint16_t* port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackSocketAddress(0);
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket, 64) != 0) {
    close(socket);
    return -1;
  }
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return socket;
}

// Accepts one connection, waking every 100 ms to see whether the owner is stopping.
int AcceptUnlessStopping(int listener, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    pollfd ready{listener, POLLIN, 0};
    // Both a time-out (0) and an interrupted poll (-1) go back to the loop's test of the stop
    // flag, so a stop is noticed within about 100 ms.
    if (poll(&ready, 1, 100) <= 0) continue;
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) return accepted;
  }
  return -1;
}

// Reads up to the empty line that ends a request head (or the end, or 5 s of silence).
std::string ReadRequestHead(int socket) {
  std::string head;
  char byte = 0;
  for (;;) {
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, 5000) <= 0) break;
    if (recv(socket, &byte, 1, 0) != 1) break;
    head.push_back(byte);
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
    // A request without headers (HTTP/0.9) is one line.
    if (head.size() >= 2 && head.compare(head.size() - 2, 2, "\r\n") == 0 &&
        head.find("HTTP/") == std::string::npos) {
      break;
    }
  }
  return head;
}

}  // namespace

bool PeerProcess::Start(const std::vector<std::string>& arguments, const std::string& logPath) {
  std::vector<char*> argv;
  // The pointers borrow the caller's strings, which outlive the spawn call; the list must end with
  // a null pointer.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the action that opens the log as descriptor 1, since actions run in the order
  // added; this sends errors to the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawn does not search PATH, so the first argument must be a path to the program. It
  // returns the error number itself, with 0 for success.
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With pid at 0, Stop has nothing to signal after a failed start.
  if (result != 0) pid = 0;
  return result == 0;
}

// Gives the child 50 checks 100 ms apart, about 5 s, to leave after SIGTERM, then kills it. Each
// way out reaps the child and sets pid to 0, so a second call, such as the destructor's, cannot
// signal an unrelated process that has been given the same number.
void PeerProcess::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

bool WaitForListener(uint16_t port, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // Each attempt needs a fresh socket. The successful probe is a real connection, which the peer
    // sees opened and closed without a request.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackSocketAddress(port);
    const bool connected =
        connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(socket);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ScriptedServer::ScriptedServer(Answer answerFunction, bool readRequestHead)
    : answer(std::move(answerFunction)), readHead(readRequestHead) {
  listener = ListenOnLoopback(&port);
  // The thread starts last, when the port and listener are set. Each connection gets its own
  // worker, so a slow answer does not hold up the next accept.
  acceptor = std::thread([this] {
    for (;;) {
      const int socket = AcceptUnlessStopping(listener, stopping);
      if (socket < 0) return;
      ++connections;
      std::lock_guard<std::mutex> hold(lock);
      workers.emplace_back([this, socket] {
        const std::string request = readHead ? ReadRequestHead(socket) : std::string();
        {
          std::lock_guard<std::mutex> keep(lock);
          // Recorded before the answer is sent, so a test that has received an answer finds its
          // request in Requests(). With readHead false an empty string is recorded for the
          // connection.
          requests.push_back(request);
        }
        // The answer function must leave the socket open, because the worker closes it on the next
        // line.
        answer(socket, request);
        close(socket);
      });
    }
  });
}

ScriptedServer::~ScriptedServer() {
  stopping = true;
  // Once the acceptor is joined no more workers can be added, so the list taken below is complete.
  acceptor.join();
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> hold(lock);
    // The workers are moved out and joined without the lock, because each takes that lock to
    // record its request; joining while holding it could deadlock. The joins wait until every
    // answer function has returned.
    running.swap(workers);
  }
  for (std::thread& worker : running) worker.join();
  close(listener);
}

std::vector<std::string> ScriptedServer::Requests() {
  std::lock_guard<std::mutex> hold(lock);
  return requests;
}

void SendBytes(int socket, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test program. A partial send moves the start forward for the next round.
    const ssize_t sent = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

// Reads bytewise so that whatever follows the line stays in the socket. "ab\r\n" gives "ab", and a
// bare "\n" gives an empty line with true. On false, *line may hold the part that did arrive.
bool ReceiveLine(int socket, std::string* line) {
  line->clear();
  char byte = 0;
  for (;;) {
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) return false;
    if (recv(socket, &byte, 1, 0) != 1) return false;
    if (byte == '\n') break;
    line->push_back(byte);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool NginxPeer::Start(const std::string& folder, const std::string& documentRoot) {
  port = FindFreeLoopbackPort();
  const std::string config = folder + "/nginx.conf";
  // "daemon off" keeps nginx in the foreground, so the spawned PID is the one Stop must signal.
  // The PID file, error log and temporary paths all lie in the test's folder.
  const std::string text =
      "user root;\n"
      "worker_processes 1;\n"
      "daemon off;\n"
      "pid " + folder + "/nginx.pid;\n"
      "error_log " + folder + "/nginx-error.log;\n"
      "events { worker_connections 256; }\n"
      "http {\n"
      "  access_log off;\n"
      "  client_body_temp_path " + folder + "/body;\n"
      "  proxy_temp_path " + folder + "/proxy;\n"
      "  fastcgi_temp_path " + folder + "/fastcgi;\n"
      "  uwsgi_temp_path " + folder + "/uwsgi;\n"
      "  scgi_temp_path " + folder + "/scgi;\n"
      "  types { text/html html; text/plain txt; image/gif gif; }\n"
      "  keepalive_timeout 0;\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
      "    root " + documentRoot + ";\n"
      "    location /expires/ { expires 1h; }\n"
      "  }\n"
      "}\n";
  if (!WriteWholeFile(config, text)) return false;
  if (!process.Start({"/usr/sbin/nginx", "-c", config, "-p", folder}, folder + "/nginx.out")) {
    return false;
  }
  // When this times out the process is still held by the member, whose destructor stops it.
  return WaitForListener(port);
}

bool VsftpdPeer::Start(const std::string& folder, const std::string& anonymousRoot) {
  port = FindFreeLoopbackPort();
  const std::string empty = folder + "/vsftpd-empty";
  // Writing a file into the folder makes sure it exists before vsftpd is pointed at it by
  // secure_chroot_dir.
  if (!WriteWholeFile(empty + "/.keep", "")) return false;
  const std::string config = folder + "/vsftpd.conf";
  // "background=NO" keeps the spawned PID that of the listening server, which Stop relies on.
  const std::string text =
      "listen=YES\n"
      "listen_address=127.0.0.1\n"
      "listen_port=" + std::to_string(port) + "\n"
      "background=NO\n"
      "anonymous_enable=YES\n"
      "no_anon_password=YES\n"
      "anon_root=" + anonymousRoot + "\n"
      "local_enable=NO\n"
      "write_enable=NO\n"
      "pasv_enable=NO\n"
      "port_enable=YES\n"
      "connect_from_port_20=NO\n"
      "seccomp_sandbox=NO\n"
      "secure_chroot_dir=" + empty + "\n"
      "xferlog_enable=NO\n"
      "vsftpd_log_file=" + folder + "/vsftpd.log\n"
      "run_as_launching_user=NO\n";
  if (!WriteWholeFile(config, text)) return false;
  if (!process.Start({"/usr/sbin/vsftpd", config}, folder + "/vsftpd.out")) return false;
  return WaitForListener(port);
}

bool GophernicusPeer::Start(const std::string& rootFolder) {
  root = rootFolder;
  // The socket is listening before Start returns, so no wait is needed: early connections queue in
  // the kernel until the thread accepts them.
  listener = ListenOnLoopback(&port);
  if (listener < 0) return false;
  acceptor = std::thread([this] {
    for (;;) {
      const int socket = AcceptUnlessStopping(listener, stopping);
      if (socket < 0) return;
      // As inetd runs it: the connection is its standard input and output, and it runs as
      // an unprivileged user (it refuses to run as root).
      const std::string portText = std::to_string(port);
      std::vector<std::string> arguments = {"/usr/bin/setpriv", "--reuid=nobody",
                                            "--regid=nogroup", "--clear-groups",
                                            "/usr/sbin/gophernicus", "-h", "127.0.0.1", "-p",
                                            portText, "-r", root, "-nv", "-nf"};
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // The accepted socket is close-on-exec, so the program keeps just these copies, on
      // descriptors 0 and 1.
      posix_spawn_file_actions_adddup2(&actions, socket, 0);
      posix_spawn_file_actions_adddup2(&actions, socket, 1);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        // Closing our copy first leaves the child holding the connection, so the client sees its
        // end when the program exits. The wait that follows means connections are served one at a
        // time.
        close(socket);
        waitpid(pid, nullptr, 0);
      } else {
        close(socket);
      }
      posix_spawn_file_actions_destroy(&actions);
    }
  });
  return true;
}

GophernicusPeer::~GophernicusPeer() {
  stopping = true;
  // The thread exists only after a successful Start, and joining one that never started would
  // throw. The join also waits for a gophernicus still running.
  if (acceptor.joinable()) acceptor.join();
  if (listener >= 0) close(listener);
}

// The URL is single-quoted so that "?" and "&" reach curl untouched, hence it must not contain a
// single quote. The arguments go in unquoted, so one string can carry several options and needs
// its own shell quoting.
ProgramRun CurlThroughProxy(uint16_t proxyPort, const std::string& url,
                            const std::string& arguments) {
  const std::string command = "curl -s -S --max-time 20 -x http://127.0.0.1:" +
                              std::to_string(proxyPort) + " " + arguments + " -w '\\n%{http_code}' '" +
                              url + "'";
  return RunCommand(command);
}

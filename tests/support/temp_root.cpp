// A fresh system root for one test, small file helpers for fixtures, and a free port.
#include "tests/support/temp_root.h"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

TempRoot::TempRoot() {
  char pattern[] = "/tmp/wendrake-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  path = made ? made : "";
  if (const char* old = getenv("WENDRAKE_ROOT")) {
    previousRoot = old;
    hadPreviousRoot = true;
  }
  setenv("WENDRAKE_ROOT", path.c_str(), 1);
}

TempRoot::~TempRoot() {
  if (hadPreviousRoot)
    setenv("WENDRAKE_ROOT", previousRoot.c_str(), 1);
  else
    unsetenv("WENDRAKE_ROOT");
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

bool WriteWholeFile(const std::string& path, const std::string& contents) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  return static_cast<bool>(out.flush());
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string BuiltProgramDirectory() {
  if (const char* bin = getenv("WENDRAKE_BUILD_BIN")) return bin;
  return "build/bin";
}

namespace {

// The ports the kernel hands out for bind(0) and connect(): [first, last].
void EphemeralPortRange(unsigned& first, unsigned& last) {
  first = 32768;
  last = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last;
}

bool CanBindLoopback(uint16_t port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackSocketAddress(port);
  const bool bound =
      probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) close(probe);
  return bound;
}

// Tests run side by side in many processes, and a port is free only until the program
// it is meant for binds it: each process that draws a port holds a socket named after it
// in the abstract namespace until it ends, so that no other test draws the same one
// meanwhile (the name goes with the process, leaving no file behind).
bool ReservePortForThisProcess(uint16_t port) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "wendrake-test-port-" + std::to_string(port);
  name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int reservation = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (reservation < 0) return false;
  if (bind(reservation, reinterpret_cast<sockaddr*>(&address), length) == 0) return true;
  close(reservation);
  return false;
}

}  // namespace

sockaddr_in LoopbackSocketAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The port is drawn outside the ephemeral range: a port the kernel chose for us and we
// let go could be handed out again, for bind(0) or a client's connect(), by any of the
// tests running beside this one before the server binds it.
uint16_t FindFreeLoopbackPort() {
  unsigned ephemeralFirst = 0;
  unsigned ephemeralLast = 0;
  EphemeralPortRange(ephemeralFirst, ephemeralLast);
  constexpr unsigned kLowest = 10000;
  const bool below = ephemeralFirst > kLowest + 1000;
  const unsigned first = below ? kLowest : ephemeralLast + 1;
  const unsigned last = below ? ephemeralFirst - 1 : 65535;
  if (first > last) return 0;
  std::random_device seed;
  std::uniform_int_distribution<unsigned> pick(first, last);
  std::mt19937 draw(seed());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(pick(draw));
    if (ReservePortForThisProcess(port) && CanBindLoopback(port)) return port;
  }
  return 0;
}

std::string WaitForFileText(const std::string& path, const std::string& expected) {
  std::string text = ReadWholeFile(path);
  for (int i = 0; i < 100 && text != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = ReadWholeFile(path);
  }
  return text;
}

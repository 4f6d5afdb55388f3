// A fresh system root for one test, small file helpers for fixtures, and a free port.
#include "tests/support/temp_root.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

uint16_t FindFreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

std::string WaitForFileText(const std::string& path, const std::string& expected) {
  std::string text = ReadWholeFile(path);
  for (int i = 0; i < 100 && text != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = ReadWholeFile(path);
  }
  return text;
}

// A fresh system root for one test, and small file helpers for fixtures.
#include "tests/support/temp_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// A fresh system root for one test: a temporary directory that WENDRAKE_ROOT names
// while the object lives, removed with everything below it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <netinet/in.h>

struct TempRoot {
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // The Linux path of the root, and of a file or folder below it.
  const std::string& Path() const { return path; }
  std::string Below(const std::string& relative) const { return path + "/" + relative; }

  std::string path;
  std::string previousRoot;
  bool hadPreviousRoot = false;
};

// Writes a whole file (creating its folders); returns false when that failed.
bool WriteWholeFile(const std::string& path, const std::string& contents);
// Reads a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Reads the file until it holds `expected` (a program that another one started may still
// be writing it), for at most five seconds; returns what it held last.
std::string WaitForFileText(const std::string& path, const std::string& expected);
// A port on 127.0.0.1 that nothing is bound to at the moment of asking, outside the range
// the kernel hands out on its own (0 when none).
uint16_t FindFreeLoopbackPort();
// 127.0.0.1:port, for bind and connect.
sockaddr_in LoopbackSocketAddress(uint16_t port);
// The folder of the built programs (build/bin), for tests that start them.
std::string BuiltProgramDirectory();

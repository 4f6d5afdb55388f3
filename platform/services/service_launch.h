// Starting a service's process: its image path split into program and arguments, the
// process detached or attached, the start channel handed over, and the wait until its
// dispatcher says it is ready.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct LaunchRequest {
  const char* serviceName = nullptr;   // the key's spelling
  const char* imagePath = nullptr;     // ImagePath as stored
  int argc = 0;                        // start arguments for the service main
  const char* const* argv = nullptr;
  bool attached = false;               // a child of the caller, sharing its output
  int startLock = -1;                  // the caller's start lock, which the child drops
};

// Splits an image path into words: the first is the program, a quoted one may hold
// spaces ("C:\Program Files\x.exe" -a), the others are split at blanks, quotes grouping.
std::vector<std::string> SplitImagePath(const char* imagePath);

// Starts the process and waits for its dispatcher. Returns 0 with *processId; 2, 3, 5 or
// 193 when the program cannot be executed; 1053 when it ended or stayed silent for 30 s
// (then it is killed); other NT codes for descriptors, fork or paths. Call with the
// service's start lock held.
[[nodiscard]] uint32_t LaunchServiceProcess(const LaunchRequest& request, pid_t* processId);

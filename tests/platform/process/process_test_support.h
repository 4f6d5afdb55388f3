// Helpers the process tests share: the probe program and its report, scripts written into
// the test's root, running a child to its end with its output collected, NT quoting of
// words, and counting our descriptors and zombie children.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process/process.h"

// The probe program built beside the tests (process_probe.cpp).
std::string ProbePath();

// Writes a file with the given mode (0755 for a script that may run); false on failure.
bool WriteFileWithMode(const std::string& path, const std::string& contents, unsigned mode);

// What a child wrote to its standard output before it ended, and how it ended.
struct ChildRun {
  uint32_t startResult = 0;
  std::string output;
  uint32_t exitCode = 0;
  bool ended = false;
};
// Starts the child with its standard output on a pipe, reads the pipe to its end and waits
// for the child (at most a few seconds each).
ChildRun RunToEnd(ProcessStartInfo info);

// The probe's report, one list per kind of line.
struct ProbeReport {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::vector<std::string> descriptors;
  std::string session, sigpipe, blocked, cwd;
  std::vector<std::string> standardModes;
};
ProbeReport ParseProbeReport(const std::string& output);

// A word quoted for an NT command line so that SplitCommandLine gives it back unchanged.
std::string QuoteNtWord(const std::string& word);

// The number of descriptors this process has open.
size_t CountOpenDescriptors();
// The number of zombie processes whose parent is this process.
size_t CountZombieChildren();

// Sets (or, with nullptr, removes) an environment variable for the object's life.
struct ScopedVariable {
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  std::string name, previous;
  bool hadPrevious = false;
};

// Makes a directory the current one for the object's life.
struct ScopedDirectory {
  explicit ScopedDirectory(const std::string& path);
  ~ScopedDirectory();
  ScopedDirectory(const ScopedDirectory&) = delete;
  ScopedDirectory& operator=(const ScopedDirectory&) = delete;
  std::string previous;
};

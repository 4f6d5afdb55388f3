// Runs a built sample program the way the server runs a CGI program: an exact
// environment and argument list, a given standard input, a current directory, and its
// standard output collected whole.
#pragma once

#include <string>
#include <vector>

struct SampleRun {
  std::string program;                    // file name in the built program directory
  std::vector<std::string> arguments;     // argv, argv[0] included
  std::vector<std::string> environment;   // NAME=VALUE entries, in this order, nothing else
  std::string input;                      // the whole standard input
  std::string directory;                  // the current directory of the program
};

struct SampleOutcome {
  int exitCode = -1;   // -1 when it did not end normally or could not be started
  std::string output;  // everything written to standard output
};

// Runs the program to its end. `scratch` is a folder for the input and output files
// (never the program's directory, so a listing there stays as the test made it).
SampleOutcome RunSample(const SampleRun& run, const std::string& scratch);

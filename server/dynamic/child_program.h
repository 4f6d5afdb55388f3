// A program started for one request (a CGI program, an include command, the search): its
// pipes and its process, started and released in one place, with the events an
// administrator sees when that fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"
#include "platform/process/process.h"

// The exit code of a program the server ends: its client went away or it hung.
constexpr uint32_t kEndedProgramExitCode = 99;

// A command line of 511 characters at most.
constexpr size_t kCommandLineCapacity = 512;

// Appends a path to a command line as one word: in double quotes when it holds a space or
// a tab, so a document in a folder with a space in its name still names itself whole.
void AppendCommandPath(char* commandLine, size_t capacity, const char* path);

// Appends a word after a command line's first one so that splitting by NT's rules gives it
// back exactly: in double quotes, with its quotes and the backslashes before them escaped,
// when it is empty or holds a space, a tab or a quote. Returns false when it did not fit
// whole.
[[nodiscard]] bool AppendCommandArgument(char* commandLine, size_t capacity, const char* word);

struct ChildProgram {
  File output;    // our end of the program's standard output
  File input;     // our end of its standard input; closed unless asked for
  Process process;
};

// What the program is started with. applicationName may be nullptr (the command line's
// first word names the program); environment nullptr gives it the server's own.
struct ChildProgramStart {
  const char* applicationName;
  const char* commandLine;
  const char* environment;
  bool withInput;           // a pipe to its standard input, else it reads nothing
  const char* failureName;  // %1 of the event when it cannot be started
};

// Creates the pipes, starts the program in the server's current directory with its
// standard error the server's own, and closes our copies of the program's ends, so the
// end of its output (and of its input) is seen. A pipe that cannot be made is reported as
// event 0xC0000011 naming "CreatePipe", a program that cannot be started as event
// 0xC0000008 with failureName. Returns 0 with the program running, or the NT error.
[[nodiscard]] uint32_t StartChildProgram(const ChildProgramStart& start, ChildProgram& child);

// Lets the program go after its answer: closes the pipes; a program whose client went away
// (requestResult kResultSendFailed or kResultReceiveFailed) or that stayed silent too long
// (kResultFileReadFailed) is terminated with exit code 99; one that is still running
// otherwise runs on, and the platform reaps it when it ends.
void FinishChildProgram(ChildProgram& child, uint32_t requestResult);

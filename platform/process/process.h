// NT processes on Linux: command lines split by NT's rules, the command processor named by
// ComSpec, the program search, anonymous pipes, environment blocks, and child processes
// started detached with posix_spawn (never a fork of the many-threaded caller) that
// inherit only the three descriptors named for them. Every child is reaped: a handle
// closed before its process ended hands the process to a reaper of the platform's own.
// Results are 0 or an NT error number.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"

// ---- Command lines ----------------------------------------------------------------------

constexpr size_t kArgumentTextCapacity = 8192;   // the words of a command line, each ended by a zero
constexpr size_t kArgumentSlots = 512;           // at most 511 words and the null end

// A command line split into words. words[i] point into text; words[count] is null.
struct ArgumentList {
  char text[kArgumentTextCapacity];
  char* words[kArgumentSlots];
  size_t count;
};

// Splits a command line into words by NT's rules (those of CommandLineToArgvW): words are
// separated by spaces and tabs; a double quote opens and closes a quoted part in which
// spaces and tabs belong to the word; 2n backslashes before a quote give n backslashes and
// the quote acts, 2n+1 give n backslashes and a literal quote; "" inside a quoted part is
// a literal quote and the part goes on; backslashes not before a quote are literal; a
// quoted part may be empty, so "" alone is an empty word. The first word is the program's
// name and, as on NT, knows no backslash rule: it runs from an opening quote to the next
// quote, or else to the first space or tab. Spaces and tabs before the first word are
// passed over. Results: 0;
// kErrorInvalidParameter (87) for a null line; kErrorFilenameExceedsRange (206) when the
// words do not fit the list (it then holds the words that fit).
[[nodiscard]] uint32_t SplitCommandLine(const char* commandLine, ArgumentList& list);

// ---- Environment blocks -----------------------------------------------------------------
// An NT environment block: entries "NAME=VALUE", each ended by a zero byte, the whole block
// ended by one more zero byte. An empty block is the two zero bytes (or one, as NT allows).

// Starts an empty block in buffer (capacity bytes): two zero bytes. used gets the length
// of the entries (0 here), that is the block's length without its final zero. Returns
// false when capacity is below 2.
bool EnvironmentBlockStart(char* block, size_t capacity, size_t& used);
// Appends "name=value" when the entry and the block's final zero still fit; otherwise
// leaves the block as it was and returns false (the caller goes on with the next entry).
// An empty or null name, or a null value, is refused the same way.
bool EnvironmentBlockAppend(char* block, size_t capacity, size_t& used, const char* name,
                            const char* value);
// The value of the first entry whose name equals `name` (ASCII case ignored), or nullptr.
const char* EnvironmentBlockFind(const char* block, const char* name);

// ---- Anonymous pipes --------------------------------------------------------------------

// Creates a pipe. Both ends belong to this process only: a child gets an end solely by
// naming it as one of its standard descriptors, so NT's inheritable ends and the
// non-inheritable duplicate of the server's own end come to the same here. Both ends are
// blocking descriptors, so ReadFileData and WriteFileData work on them as on files and a
// child that receives one sees an ordinary blocking pipe. Results: 0, 4 too many open
// files, 8 out of memory.
[[nodiscard]] uint32_t CreateAnonymousPipe(File& readEnd, File& writeEnd);

// Reads at most size bytes, waiting at most timeoutMs for the first byte (kWaitForever
// waits without limit), and returns with what one read gives once something has come.
// done = bytes read; 0 with result 0 means every writer closed the pipe. Results: 0,
// kErrorWaitTimeout (258) when nothing came in time, 6 for a closed File, or an NT code.
// One thread reads a pipe end at a time (two readers of one end could take each other's
// bytes and leave one of them waiting past its time-out).
constexpr uint32_t kWaitForever = 0xFFFFFFFF;
[[nodiscard]] uint32_t ReadPipe(File& pipe, void* buffer, size_t size, size_t& done,
                                uint32_t timeoutMs);
// Writes all size bytes, waiting at most timeoutMs for room each time the pipe is full.
// done = bytes written. Results: 0, kErrorBrokenPipe (109) when the reader has gone,
// kErrorWaitTimeout (258), or an NT code. A reader that has gone never costs the caller
// its life: SIGPIPE is held off for the calling thread while it writes, whatever the
// process's disposition of it.
[[nodiscard]] uint32_t WritePipe(File& pipe, const void* data, size_t size, size_t& done,
                                 uint32_t timeoutMs);

// ---- Processes ----------------------------------------------------------------------------

// What a child is started with. Descriptors of -1 give the child /dev/null there.
struct ProcessStartInfo {
  // The program's path (NT or Linux form) to run as it is, with commandLine as its words
  // (the first word is the program's own name, argv[0]); nullptr: the program is found
  // from the command line's first word (see CreateChildProcess).
  const char* applicationName = nullptr;
  const char* commandLine = nullptr;          // NT form; required without applicationName
  const char* environment = nullptr;          // an environment block, nullptr: our own
  const char* currentDirectory = nullptr;     // NT or Linux form, nullptr: our own
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
};

// A started child. Move-only; the destructor closes the handle (CloseProcessHandle).
struct Process {
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool IsOpen() const { return pid > 0; }

  pid_t pid = -1;
  bool exited = false;          // the exit was seen and the process reaped
  uint32_t exitCode = 0;        // valid once exited: the exit status, or 128 + signal
  bool terminated = false;      // TerminateChildProcess sent the kill
  uint32_t terminationCode = 0; // the exit code it named, reported once the kill lands
};

// The exit code of a child whose status was taken by someone else (a waitpid(-1) elsewhere
// in the process, or SIGCHLD set to be ignored), so that it is known to have ended but not
// how.
constexpr uint32_t kExitCodeUnknown = 0xFFFFFFFF;

// Starts a child in a session of its own (detached: no controlling terminal, no group of
// ours) with default signal handling, an empty signal mask, and only the three standard
// descriptors; every other descriptor stays ours. The child's environment is the block
// given (or ours); when a block lacks WENDRAKE_ROOT and we have one, it is added (made
// absolute), so that the child finds the same system root, as an NT child finds the
// system through SystemRoot.
// Relative paths (applicationName, a program path, ComSpec) are taken from our current
// directory, as NT takes them; a batch file's from the child's, where the command
// processor looks for it.
// The program:
//   - applicationName given: that file, run directly (an ELF program, or a script with a
//     "#!" line); the command line's words become argv (commandLine may then be nullptr
//     or empty: argv is the application name alone).
//   - otherwise the first word of the command line, split by NT's rules:
//     "CMD" (any case, with or without ".EXE") followed by "/C" (any case) runs the command
//     processor named by ComSpec in our environment (default "/bin/sh"): when the next word
//     names an existing file whose extension is "BAT" (any case), the processor runs that
//     file with the words after it as separate arguments, so nothing of them is parsed by
//     a shell; a word with the extension "BAT" that names no file gives 2 (so outside
//     words meant for a batch file never reach a shell); otherwise the text after "/C "
//     is one command the processor runs ("-c").
//     Any other first word is a program: a name with a "\" , "/" or ":" is taken as it is;
//     a bare name is searched in the current directory, the system directory and PATH
//     (";"-separated when it holds a ";", else ":"-separated; each entry mapped as an NT
//     path), each as written and with ".EXE", in any letter case; only an executable file
//     is taken.
// An open handle in process is closed first (CloseProcessHandle); on failure process stays
// closed.
// Results: 0 with the process started; 2 program not found, 3 path not found (also the
// current directory), 5 not executable, 193 not a program (NT's ERROR_BAD_EXE_FORMAT), 87
// bad arguments, 8 out of memory, 206 a name or the command line too long, 6 a standard
// descriptor that is not open.
[[nodiscard]] uint32_t CreateChildProcess(const ProcessStartInfo& info, Process& process);

// The Linux path of the program that a command line's first word names, found as
// CreateChildProcess finds it (a name with a path as it is, a bare name by the search), for
// a caller that starts the program in a way of its own. Results: 0, 2 not found, 5 a file
// that is no executable one, 87, 206.
[[nodiscard]] uint32_t FindProgramFile(const char* name, char* linuxPath, size_t capacity);

// Ends the child at once (SIGKILL; NT's TerminateProcess), together with whatever it
// started in its session's process group (a batch file's programs die with the command
// processor). exitCode is NT's: Linux cannot give a killed process a chosen status, so it
// is recorded for the handle and reported as its exit code once the kill has landed.
// Results: 0, 6 for a closed handle; a process that already ended is not an error.
uint32_t TerminateChildProcess(Process& process, uint32_t exitCode);

// Waits at most timeoutMs (kWaitForever: without limit) for the child to end; on its end
// the process is reaped and exited/exitCode set (a handle whose child was reaped answers
// 0 at once). Results: 0, 258 still running, 6 closed.
[[nodiscard]] uint32_t WaitForChildProcess(Process& process, uint32_t timeoutMs);

// Closes the handle without waiting. A child that has not ended yet runs on and is reaped
// by the platform's reaper thread (started on first need) when it ends, so no zombie is
// left and no descriptor is kept for it; harmless on a closed handle. The reaper waits
// only for the pids handed to it, never for any child (other code of the process waits
// for its own children).
void CloseProcessHandle(Process& process);

// How many children closed before they ended are still waiting to be reaped (for tests).
[[nodiscard]] size_t CountUnreapedChildren();

// ---- The process's own figures ------------------------------------------------------------

// What NT's GetProcessTimes, GetProcessMemoryInfo and GetProcessHandleCount tell of the
// calling process, read from the system's accounting of it.
struct ProcessFigures {
  double cpuSeconds;          // user and kernel time together
  uint64_t residentBytes;     // the working set
  uint64_t openHandles;       // open descriptors
  uint64_t handleLimit;       // the most descriptors it may hold
  double startTime;           // seconds since 1970-01-01 00:00 UTC
};

// Fills *figures for the calling process. Returns 0, or the NT error of the first figure
// that could not be read (the others are then zero).
[[nodiscard]] uint32_t GetProcessFigures(ProcessFigures* figures);

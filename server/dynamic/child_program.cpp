// Starting and letting go of the programs that answer requests.
#include "server/dynamic/child_program.h"

#include <cstring>

#include "platform/text/text.h"

#include "server/core/connection.h"
#include "server/core/event_report.h"
#include "server/core/metrics.h"

namespace {

constexpr int kServerStandardError = 2;

}  // namespace

void AppendCommandPath(char* commandLine, size_t capacity, const char* path) {
  bool quoted = std::strpbrk(path, " \t") != nullptr;
  if (quoted) TextAppend(commandLine, capacity, "\"");
  TextAppend(commandLine, capacity, path);
  if (quoted) TextAppend(commandLine, capacity, "\"");
}

bool AppendCommandArgument(char* commandLine, size_t capacity, const char* word) {
  if (word[0] != '\0' && std::strpbrk(word, " \t\"") == nullptr)
    return TextAppend(commandLine, capacity, word);
  bool whole = TextAppend(commandLine, capacity, "\"");
  size_t backslashes = 0;
  // Backslashes are held back and counted until the next character shows whether they must be
  // doubled. For a\"b the count is 1 at the quote, so 2 * 1 + 1 = 3 backslashes go before it,
  // giving "a\\\"b".
  for (const char* c = word; *c != '\0'; ++c) {
    if (*c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a quote.
    size_t written = *c == '"' ? 2 * backslashes + 1 : backslashes;
    // The append stands left of && so that it runs even after an earlier one failed, while whole
    // keeps that failure.
    for (size_t i = 0; i < written; ++i) whole = TextAppend(commandLine, capacity, "\\") && whole;
    whole = TextAppendCounted(commandLine, capacity, c, 1) && whole;
    backslashes = 0;
  }
  // Backslashes at the word's end meet the closing quote, so they are doubled: one left single
  // would turn that quote into a literal one.
  for (size_t i = 0; i < 2 * backslashes; ++i) whole = TextAppend(commandLine, capacity, "\\") && whole;
  return TextAppend(commandLine, capacity, "\"") && whole;
}

uint32_t StartChildProgram(const ChildProgramStart& start, ChildProgram& child) {
  File outputWrite;
  uint32_t error = CreateAnonymousPipe(child.output, outputWrite);
  File inputRead;
  if (error == 0 && start.withInput) error = CreateAnonymousPipe(inputRead, child.input);
  if (error != 0) {
    ReportSystemError(kEventError, "CreatePipe", error);
    CountProgram(ProgramEnd::Failed);
    return error;
  }
  ProcessStartInfo info;
  info.applicationName = start.applicationName;
  info.commandLine = start.commandLine;
  info.environment = start.environment;
  info.standardInput = start.withInput ? inputRead.descriptor : -1;
  info.standardOutput = outputWrite.descriptor;
  info.standardError = kServerStandardError;
  error = CreateChildProcess(info, child.process);
  if (error != 0) {
    // Counted here because a caller such as RunIndexSearch returns on a failed start without
    // reaching FinishChildProgram, which counts the others.
    LogEvent(kEventError, kEventCreateProcessFailed, start.failureName);
    CountProgram(ProgramEnd::Failed);
    CloseFile(child.output);
    CloseFile(child.input);
  }
  // outputWrite and inputRead close here: the program holds the only copies now.
  return error;
}

void FinishChildProgram(ChildProgram& child, uint32_t requestResult) {
  // With our ends closed, a program left running sees the end of its input and can no longer write
  // its output to us.
  CloseFile(child.input);
  CloseFile(child.output);
  // Counting and ending differ: an early end of output (kErrorHandleEof) counts as Failed, yet the
  // program is not terminated below.
  CountProgram(requestResult == 0                       ? ProgramEnd::Ok
               : requestResult == kResultFileReadFailed ? ProgramEnd::TimedOut
                                                        : ProgramEnd::Failed);
  if (!child.process.IsOpen()) return;
  if (requestResult == kResultSendFailed || requestResult == kResultReceiveFailed ||
      requestResult == kResultFileReadFailed) {
    (void)TerminateChildProcess(child.process, kEndedProgramExitCode);
  }
  CloseProcessHandle(child.process);
}

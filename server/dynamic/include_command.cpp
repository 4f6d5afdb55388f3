// The commands of "exec" directives: run with the request's environment and the formats
// in force, their standard output copied into the answer where the directive stood.
#include <memory>
#include <new>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "server/core/event_report.h"
#include "server/core/response_writer.h"
#include "server/dynamic/cgi_environment.h"
#include "server/dynamic/child_program.h"
#include "server/dynamic/parsed_document.h"

namespace {

// Put before the command of an "exec cmd" directive so that the command processor runs it: "dir"
// becomes "CMD /C dir". An "exec exe" command is run as written.
constexpr const char* kProcessorPrefix = "CMD /C ";

}  // namespace

void RunIncludeCommand(const char* command, bool throughProcessor, ParsedDocumentState& state) {
  // The program's output goes straight to the connection, so the text gathered before the
  // directive must be sent first or it would arrive after that output.
  FlushParsedOutput(state);
  if (state.result != 0) return;
  std::unique_ptr<char[]> environment(new (std::nothrow) char[kCgiEnvironmentCapacity]);
  if (environment == nullptr) {
    LogEvent(kEventError, kEventRuntimeFunctionFailed, "malloc");
    // state.result stays 0, so the page goes on without this directive's output.
    return;
  }
  size_t used = BuildCgiEnvironment(state.connection, state.documentPath, nullptr, state.query,
                                    environment.get(), kCgiEnvironmentCapacity);
  (void)EnvironmentBlockAppend(environment.get(), kCgiEnvironmentCapacity, used, "TIMEFMT",
                               state.timeFormat);
  (void)EnvironmentBlockAppend(environment.get(), kCgiEnvironmentCapacity, used, "SIZEFMT",
                               state.sizeFormat == SizeFormat::Abbrev ? "Abbrev" : "Bytes");

  char commandLine[kCommandLineCapacity];
  TextAssign(commandLine, throughProcessor ? kProcessorPrefix : "");
  TextAppend(commandLine, command);
  ChildProgram child;
  ChildProgramStart start{nullptr, commandLine, environment.get(), false, commandLine};
  // A program that cannot be started inserts nothing, and the page continues.
  if (StartChildProgram(start, child) != 0) return;
  uint32_t sent = 0;
  uint32_t result = SendPipeOutput(state.connection, child.output, &sent);
  state.connection->bytesSent += sent;
  // Only a failed send ends the page; after another result, such as a read failure, the text
  // behind the directive still goes out.
  if (result == kResultSendFailed) state.result = result;
  FinishChildProgram(child, result);
}

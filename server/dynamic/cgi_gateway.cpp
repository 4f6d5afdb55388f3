// The CGI gateway: the program's command line and start once the request body is held
// whole, the body fed to it, its header block read and turned into a status line and
// headers (or a redirect, or an internal one), and the rest of its output relayed as the
// body.
#include "server/dynamic/cgi_gateway.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "server/core/dispatch.h"
#include "server/core/event_report.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/core/url_mapping.h"
#include "server/dynamic/cgi_environment.h"
#include "server/dynamic/child_program.h"
#include "server/dynamic/request_body.h"
#include "server/resources/http_messages.h"

namespace {

constexpr size_t kHeaderBlockLimit = kCgiHeaderCapacity - 1;   // 8191 bytes
constexpr size_t kTooManyHeaderLines = 99;
constexpr size_t kRedirectUrlCapacity = 1024;                  // 1023 characters
constexpr const char* kBatchPrefix = "CMD /C ";
// A query holding one of these is refused for a batch file, whose processor would once
// have read them as redirections and pipes.
constexpr const char* kBatchQueryRefused = "><|&";
// Lines of the program's header block that the server writes itself.
constexpr const char* kServerOwnHeaders[] = {"Status", "Server", "Allow", "MIME-Version"};
constexpr size_t kResponseHeadCapacity = kCgiHeaderCapacity + 256;   // the lines and CR LFs

bool IsBatchFile(const char* scriptPath) { return EqualsNoCase(FileExtension(scriptPath), "BAT"); }

// An ISINDEX query (one without "=") adds its words, "+" read as a space, then decoded.
void AppendQueryWords(const char* query, char* line, size_t capacity) {
  if (query == nullptr || std::strchr(query, '=') != nullptr) return;
  char words[kQueryCapacity];
  TextAssign(words, query);
  for (char* c = words; *c != '\0'; ++c)
    if (*c == '+') *c = ' ';
  UrlDecode(words, words, sizeof words);
  TextAppend(line, capacity, " ");
  TextAppend(line, capacity, words);
}

// The command line: the batch file through the command processor, or the program itself,
// then the query's words.
void BuildCgiCommandLine(const char* scriptPath, const char* query, char* line,
                         size_t capacity) {
  line[0] = '\0';
  if (IsBatchFile(scriptPath)) TextAppend(line, capacity, kBatchPrefix);
  AppendCommandPath(line, capacity, scriptPath);
  AppendQueryWords(query, line, capacity);
}

// How a script of a listed type (ProgramTypes) is started: its interpreter with the
// script's Linux path as the first argument, or the script itself; the query's words
// always come after the script, where no interpreter takes them for its own options.
// False when the script's path does not fit whole.
struct ScriptStart {
  char program[kLinuxPathCapacity];   // the application to run
  char commandLine[kCommandLineCapacity];
};

[[nodiscard]] bool BuildScriptStart(const ProgramTypeEntry& type, const char* scriptPath,
                                    const char* query, ScriptStart& start) {
  char script[kLinuxPathCapacity];
  if (MapToAbsoluteLinuxPath(scriptPath, script, sizeof script) != 0) return false;
  start.commandLine[0] = '\0';
  if (type.interpreter[0] == '\0') {
    // The script is its own program, named apart; on the command line it is argv[0].
    TextAssign(start.program, script);
    AppendCommandPath(start.commandLine, sizeof start.commandLine, script);
  } else {
    TextAssign(start.program, type.interpreter);
    AppendCommandPath(start.commandLine, sizeof start.commandLine, type.interpreter);
    TextAppend(start.commandLine, " ");
    if (!AppendCommandArgument(start.commandLine, sizeof start.commandLine, script)) return false;
  }
  AppendQueryWords(query, start.commandLine, sizeof start.commandLine);
  return true;
}

// The request body, held whole, goes to the program's input. A program that ends without
// reading it (or closes its input) has still answered: the failed write only stops the
// feeding.
struct BodyFeed {
  File* input;
  uint32_t pipeError;
};

uint32_t FeedProgram(void* context, const char* data, size_t length) {
  BodyFeed* feed = static_cast<BodyFeed*>(context);
  size_t written = 0;
  feed->pipeError = WritePipe(*feed->input, data, length, written, ProgramTimeoutMilliseconds());
  return feed->pipeError == 0 ? 0 : kResultFileWriteFailed;
}

// The block's lines, split at every CR and LF, empty ones passed over, in a record the
// header lookups of the request reader understand. Returns the number of lines, which
// stops counting at kTooManyHeaderLines.
size_t SplitHeaderLines(const char* block, size_t length, HeaderBlock& lines) {
  std::memcpy(lines.text, block, length);
  lines.text[length] = '\0';
  size_t count = 0;
  char* start = lines.text;
  for (size_t i = 0; i <= length; ++i) {
    char& c = lines.text[i];
    if (c != '\r' && c != '\n' && c != '\0') continue;
    c = '\0';
    if (&c != start) {
      if (count + 1 >= kHeaderLineSlots) return kTooManyHeaderLines;
      lines.lines[count++] = start;
    }
    start = &c + 1;
  }
  lines.lines[count] = nullptr;
  return count;
}

// The length of the block when its closing empty line lies in buffer[from, length), or 0:
// CR LF CR LF, or with kCrLfOrLf also LF LF and LF CR LF.
size_t FindHeaderBlockEnd(const char* buffer, size_t from, size_t length, CgiLineEnds lineEnds) {
  for (size_t i = from; i + 2 <= length; ++i) {
    if (buffer[i] != '\n') continue;
    if (i >= 1 && i + 3 <= length && std::memcmp(buffer + i - 1, "\r\n\r\n", 4) == 0) return i + 3;
    if (lineEnds == CgiLineEnds::kCrLf) continue;
    if (buffer[i + 1] == '\n') return i + 2;
    if (i + 3 <= length && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  return 0;
}

bool IsServerOwnHeader(const char* line) {
  for (const char* name : kServerOwnHeaders)
    if (StartsWithNoCase(line, name)) return true;
  return false;
}

bool IsLocalUrl(const char* url) {
  return url[0] == '\0' || (url[0] == '/' && std::strchr(url, '#') == nullptr);
}

// "HTTP/1.0" and the Status line's value as it stands, or 200 OK; the standard headers;
// the program's own lines; the empty line. All in one send.
uint32_t SendProgramHead(Connection* connection, const HeaderBlock& lines) {
  const char* status = FindHeader(&lines, "Status");
  uint32_t result = status != nullptr ? SendStatusLine(connection, -1, status)
                                      : SendStatusLine(connection, 200, "OK");
  if (status != nullptr) connection->statusCode = std::atoi(status);
  if (result == 0) result = SendStandardHeaders(connection, 0, nullptr);
  if (result != 0) return result;
  std::unique_ptr<char[]> head(new (std::nothrow) char[kResponseHeadCapacity]);
  if (head == nullptr) return SendErrorResponse(connection, 500, kMsgOutOfMemory);
  head[0] = '\0';
  for (size_t i = 0; lines.lines[i] != nullptr; ++i) {
    if (IsServerOwnHeader(lines.lines[i])) continue;
    TextAppend(head.get(), kResponseHeadCapacity, lines.lines[i]);
    TextAppend(head.get(), kResponseHeadCapacity, "\r\n");
  }
  TextAppend(head.get(), kResponseHeadCapacity, "\r\n");
  return SendText(connection, head.get());
}

}  // namespace

uint32_t AnswerProgramOutput(Connection* connection, File& output, bool internalRedirectsAllowed,
                             uint32_t& programResult, CgiLineEnds lineEnds) {
  connection->bytesSent = 0;
  if (connection->protocolVersion != kProtocolHttp10) {
    programResult = RelayCgiOutput(connection, output);
    return programResult;
  }
  auto buffer = std::make_unique<char[]>(kCgiHeaderCapacity);
  CgiHeaderRead read{};
  uint32_t error = ReadCgiHeaderBlock(output, buffer.get(), read, lineEnds);
  if (error != 0) {
    programResult = error;
    connection->bytesSent = kNoByteCount;
    return SendErrorResponse(connection, 404, kMsgUrlNotFound);
  }
  auto lines = std::make_unique<HeaderBlock>();
  if (SplitHeaderLines(buffer.get(), read.blockLength, *lines) >= kTooManyHeaderLines) {
    connection->bytesSent = kNoByteCount;
    return SendErrorResponse(connection, 500, kMsgTooMuchHeaderData);
  }

  if (const char* location = FindHeader(lines.get(), "Location"); location != nullptr) {
    connection->bytesSent = kNoByteCount;
    if (!IsLocalUrl(location)) return SendRedirect(connection, location);
    if (!internalRedirectsAllowed) return SendErrorResponse(connection, 404, kMsgUrlNotFound);
    // Nothing more of the program's output is used: let it see that at once.
    CloseFile(output);
    char url[kRedirectUrlCapacity];
    TextAssign(url, location);
    return DispatchRequest(connection, url, false);
  }

  uint32_t result = SendProgramHead(connection, *lines);
  // HEAD reaches a program only for a script of a listed type: its head alone answers.
  if (connection->methodCode == kMethodHead) return result;
  size_t bodyStart = read.blockLength;
  if (result == 0 && read.readLength > bodyStart) {
    size_t sent = 0;
    result = SendAll(connection, buffer.get() + bodyStart, read.readLength - bodyStart, &sent);
    connection->bytesSent += static_cast<uint32_t>(sent);
  }
  if (result != 0) return result;
  programResult = RelayCgiOutput(connection, output);
  return programResult;
}

uint32_t ReadCgiHeaderBlock(File& pipe, char* buffer, CgiHeaderRead& read,
                            CgiLineEnds lineEnds) {
  read = CgiHeaderRead{};
  size_t scanned = 0;   // the end is looked for from here on
  while (read.readLength < kHeaderBlockLimit) {
    size_t done = 0;
    uint32_t error = ReadPipe(pipe, buffer + read.readLength, kHeaderBlockLimit - read.readLength,
                              done, ProgramTimeoutMilliseconds());
    if (error == kErrorWaitTimeout) return kResultFileReadFailed;
    if (error != 0 || done == 0) return kErrorHandleEof;
    read.readLength += done;
    if (read.readLength >= 2 && buffer[0] == '\r' && buffer[1] == '\n') {
      read.blockLength = 2;
      return 0;
    }
    if (lineEnds == CgiLineEnds::kCrLfOrLf && buffer[0] == '\n') {
      read.blockLength = 1;
      return 0;
    }
    // The end may straddle two reads: look again from three bytes before the new ones.
    size_t from = scanned >= 3 ? scanned - 3 : 0;
    read.blockLength = FindHeaderBlockEnd(buffer, from, read.readLength, lineEnds);
    if (read.blockLength != 0) return 0;
    scanned = read.readLength;
  }
  read.blockLength = kHeaderBlockLimit;
  return 0;
}

uint32_t RelayCgiOutput(Connection* connection, File& pipe) {
  uint32_t sent = 0;
  uint32_t result = SendPipeOutput(connection, pipe, &sent);
  if (connection->bytesSent == kNoByteCount) connection->bytesSent = 0;
  connection->bytesSent += sent;
  return result;
}

uint32_t RunCgi(Connection* connection, const char* scriptPath, const char* pathInfo,
                const char* query, bool internalRedirectsAllowed) {
  if (IsBatchFile(scriptPath) && query != nullptr &&
      std::strpbrk(query, kBatchQueryRefused) != nullptr) {
    return SendErrorResponse(connection, 404, kMsgUrlInvalid);
  }
  const char* lengthText = FindHeader(connection->headerBlock, "Content-length");
  long contentLength = lengthText != nullptr ? std::strtol(lengthText, nullptr, 10) : 0;
  if (contentLength < 0) contentLength = 0;
  if (contentLength > INT32_MAX) contentLength = INT32_MAX;
  // No program starts before its input is all there: a client that sends its body slowly,
  // or never finishes it, holds its own connection and nothing else.
  HeldBody body;
  if (uint32_t held = ReceiveWholeBody(connection, static_cast<uint32_t>(contentLength), body))
    return held == kResultReceiveFailed ? held : 0;

  std::unique_ptr<char[]> environment(new (std::nothrow) char[kCgiEnvironmentCapacity]);
  if (environment == nullptr) {
    LogEvent(kEventError, kEventRuntimeFunctionFailed, "malloc");
    return 0;
  }
  (void)BuildCgiEnvironment(connection, scriptPath, pathInfo, query, environment.get(),
                            kCgiEnvironmentCapacity);
  auto script = std::make_unique<ScriptStart>();
  const ProgramTypeEntry* type = FindProgramType(&gServerSettings, FileExtension(scriptPath));
  ChildProgramStart start{IsBatchFile(scriptPath) ? nullptr : scriptPath, script->commandLine,
                          environment.get(), true, scriptPath};
  if (type == nullptr) {
    BuildCgiCommandLine(scriptPath, query, script->commandLine, sizeof script->commandLine);
  } else if (BuildScriptStart(*type, scriptPath, query, *script)) {
    start.applicationName = script->program;
  } else {
    LogEvent(kEventError, kEventCreateProcessFailed, scriptPath);
    return 0;
  }

  ChildProgram child;
  if (StartChildProgram(start, child) != 0) return 0;

  BodyFeed feed{&child.input, 0};
  uint32_t result = PassHeldBody(body, FeedProgram, &feed);
  CloseFile(child.input);   // the end of its input, also for a program that reads to the end
  if (result == kResultFileReadFailed) {
    // Its input lost its end: it must not answer as if that were all there was.
    FinishChildProgram(child, result);
    return 0;
  }
  // A program that stopped reading while it still runs is hung: it goes, and its output
  // (what it wrote before) decides the answer.
  if (result != 0 && feed.pipeError != kErrorBrokenPipe) {
    (void)TerminateChildProcess(child.process, kEndedProgramExitCode);
  }
  uint32_t programResult = 0;
  result = AnswerProgramOutput(connection, child.output, internalRedirectsAllowed, programResult,
                               type != nullptr ? CgiLineEnds::kCrLfOrLf : CgiLineEnds::kCrLf);
  FinishChildProgram(child, result != 0 ? result : programResult);
  return result;
}

void ReportRefusedProgramTypes(const ServerSettings& settings) {
  for (const ProgramTypeEntry& entry : settings.programTypes) {
    if (entry.line[0] == '\0') break;
    switch (entry.problem) {
      case ProgramTypeProblem::kNone:
        break;
      case ProgramTypeProblem::kNotAnAssignment:
        LogEvent(kEventWarning, kEventProgramTypeMalformed, entry.line);
        break;
      case ProgramTypeProblem::kRelativeInterpreter:
        LogEvent(kEventWarning, kEventProgramTypeRelative, entry.line);
        break;
      case ProgramTypeProblem::kOwnHandling:
        LogEvent(kEventWarning, kEventProgramTypeOwnHandling, entry.line);
        break;
    }
  }
}

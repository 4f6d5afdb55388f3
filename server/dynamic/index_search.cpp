// The search program's command line: the index beside the document, the answer's title,
// the server's own name and port, the virtual path the request came through, the words.
#include "server/dynamic/index_search.h"

#include <cstring>

#include "platform/text/text.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/core/url_mapping.h"
#include "server/dynamic/child_program.h"

namespace {

constexpr const char* kSearchProgram = "WAISLOOK";
constexpr const char* kResultTitle = "Search Result";

void BuildSearchCommandLine(const Connection* connection, const char* documentPath,
                            const char* query, char* line, size_t capacity) {
  char index[kFilePathCapacity];
  TextAssign(index, documentPath);
  // The extension goes: the index is named like the document without it.
  const char* extension = FileExtension(index);
  if (extension[0] != '\0') index[extension - index - 1] = '\0';

  TextAssign(line, capacity, kSearchProgram);
  TextAppend(line, capacity, " -d ");
  AppendCommandPath(line, capacity, index);
  TextAppendFormat(line, capacity, " -t \"%s\" -h %s -p %s", kResultTitle,
                   connection->serverHostName, connection->urlPortText);
  if (gServerSettings.virtualPathsPresent && connection->virtualPathName[0] != '\0') {
    TextAppend(line, capacity, " -q ");
    TextAppend(line, capacity, connection->virtualPathName);
  }
  TextAppend(line, capacity, " -http ");
  size_t wordsStart = std::strlen(line);
  TextAppend(line, capacity, query);
  for (char* c = line + wordsStart; *c != '\0'; ++c)
    if (*c == '+') *c = ' ';
}

}  // namespace

uint32_t RunIndexSearch(Connection* connection, const char* documentPath, const char* query) {
  char commandLine[kCommandLineCapacity];
  BuildSearchCommandLine(connection, documentPath, query, commandLine, sizeof commandLine);
  ChildProgram child;
  ChildProgramStart start{nullptr, commandLine, nullptr, false, commandLine};
  if (StartChildProgram(start, child) != 0) return 0;
  uint32_t sent = 0;
  uint32_t result = SendPipeOutput(connection, child.output, &sent);
  connection->bytesSent = sent;
  FinishChildProgram(child, result);
  return result;
}

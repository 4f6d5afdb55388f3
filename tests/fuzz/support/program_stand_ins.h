// Stand-ins for the two handlers that start programs, for targets whose fuzzed documents
// and requests would otherwise reach a command processor: include one source of a target
// with this header, and the linker takes these instead of the real ones.
#pragma once

#include <cstring>

#include "server/dynamic/index_search.h"
#include "server/dynamic/parsed_document.h"

// The command's text in place of its output, so the fuzzer still sees where it went.
void RunIncludeCommand(const char* command, bool, ParsedDocumentState& state) {
  EmitParsedText(state, command, std::strlen(command));
}

uint32_t RunIndexSearch(Connection*, const char*, const char*) { return 0; }

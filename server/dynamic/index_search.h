// The index search gateway: a query on a searchable HTML page runs the search program on
// the page's index and its output becomes the answer's body.
#pragma once

#include <cstdint>

#include "server/core/connection.h"

// Runs "WAISLOOK" for the document at documentPath with the decoded query and relays what
// it writes. The status line and headers have been sent by dispatch already, so a program
// that cannot be started leaves the answer empty (and an event in the log). Returns 0,
// kResultSendFailed, or kResultFileReadFailed when the program stayed silent past the
// program time-out (it is then ended).
uint32_t RunIndexSearch(Connection* connection, const char* documentPath, const char* query);

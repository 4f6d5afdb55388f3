// The environment a program started for a request receives: the CGI/1.1 variables made
// from the request, plus the few variables of the server's own environment that a program
// needs to run at all. Include documents show the same block through "echo".
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/connection.h"

// An environment block of 10240 bytes: entries that do not fit are left out.
constexpr size_t kCgiEnvironmentCapacity = 10240;

// Fills block (capacity bytes) with the request's variables in their fixed order, each only
// when present and only when it still fits (a left-out entry does not stop the next one):
// ComSpec, PATH, SystemRoot and WENDRAKE_ROOT from the server's environment, then
// AUTH_TYPE, CONTENT_LENGTH, CONTENT_TYPE, GATEWAY_INTERFACE, HTTP_ACCEPT, PATH_INFO,
// PATH_TRANSLATED, QUERY_STRING, REMOTE_ADDR, REMOTE_HOST, REMOTE_USER, REQUEST_METHOD,
// SCRIPT_NAME, SERVER_NAME, SERVER_PROTOCOL, SERVER_PORT, SERVER_SOFTWARE and one HTTP_
// variable per other request header line. scriptPath is the program's local path;
// pathInfo may be nullptr or empty; query is nullptr when the URL had no "?". Returns the
// block's length without its final zero. The caller owns the block.
// With ProgramVariables, SCRIPT_NAME is the program's URL path instead, PATH_TRANSLATED
// the Linux path that PATH_INFO maps to, and DOCUMENT_ROOT, REDIRECT_STATUS, REMOTE_PORT,
// REQUEST_URI, SCRIPT_FILENAME and SERVER_ADDR follow SERVER_SOFTWARE.
size_t BuildCgiEnvironment(const Connection* connection, const char* scriptPath,
                           const char* pathInfo, const char* query, char* block,
                           size_t capacity);

// The absolute Linux path of a file path as dispatch builds it (relative to the data
// directory, or absolute below a virtual path), as programs of today are given it.
// Returns 0, or kErrorFilenameExceedsRange when it does not fit linuxPath.
[[nodiscard]] uint32_t MapToAbsoluteLinuxPath(const char* filePath, char* linuxPath,
                                              size_t capacity);

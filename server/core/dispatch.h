// Request dispatch: decides what answers a parsed request (method check, proxy or local
// URL, mapping, access check) and hands a directory or a file to the handler of its kind.
#pragma once

#include <cstdint>

#include "server/core/connection.h"

// Answers the request for url (may be nullptr; modified in place) completely, through a
// handler or an error response. internalRedirectsAllowed is set for the request as
// received and cleared for the one internal redirect a handler may make. Returns the
// handler's result: 0 or an internal code, which only ends further writing.
uint32_t DispatchRequest(Connection* connection, char* url, bool internalRedirectsAllowed);

// Serves an existing, servable file by its kind, after the access check: a search of an
// HTML document (GET with a query), a parsed document ("HTP", GET or HEAD), a program
// ("EXE" or "BAT", POST or GET with a "?"), an imagemap ("MAP", GET with a "?", when a
// region names a target), else document delivery. extraPath and query may be nullptr
// (query is nullptr when the URL held no "?").
uint32_t ServeFile(Connection* connection, const char* filePath, const char* extraPath,
                   const char* query, bool internalRedirectsAllowed);

// Serves a directory: a redirect to its URL with the closing "/", its default document,
// its listing, or a refusal. directoryPath is a buffer of kFilePathCapacity bytes that
// this function changes.
uint32_t ServeDirectory(Connection* connection, char* directoryPath, const char* query,
                        bool internalRedirectsAllowed);

// Document delivery: a plain file sent as it is, with its MIME type, the client's Accept
// test, the conditional "Not modified" answer and the body in view-sized pieces of the file.
#pragma once

#include <cstdint>

#include "platform/files/files.h"
#include "server/core/connection.h"

// The largest piece of a file sent (or mapped and sent) at once.
constexpr size_t kDeliveryViewSize = 524288;   // 512 KiB

// Sends the document at filePath (as dispatch built it) completely, or the error response
// that stands in its place. Returns 0 or an internal code.
uint32_t DeliverDocument(Connection* connection, const char* filePath);

// Sends the whole open file in pieces of at most kDeliveryViewSize bytes, each straight
// from the file's pages (or from a mapped view where the file's system cannot do that);
// *counter gets the bytes sent. Results: 0, kResultSendFailed, or kResultFileReadFailed
// when the size cannot be read, a piece cannot be read (the file ended early) or a view
// fails.
[[nodiscard]] uint32_t SendFileContents(Connection* connection, const File& file,
                                        uint32_t* counter);

// SendFileContents for a file whose size the caller has already read (the low 32 bits of
// `size` are sent, as the headers announce them). Results as SendFileContents's, without
// the failure to read the size.
[[nodiscard]] uint32_t SendFileBytes(Connection* connection, const File& file, uint64_t size,
                                     uint32_t* counter);

// True when the MIME type may be sent: text/plain and text/html always, any type when
// there is no header block (HTTP/0.9) or no Accept header, else only when an Accept
// header's list names it, its major type with "/*", or "*/*".
[[nodiscard]] bool CheckAccept(const char* mimeType, const HeaderBlock* block);

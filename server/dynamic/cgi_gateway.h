// The CGI gateway: runs a program or batch file of the document tree with the request's
// environment, gives it the request body on its standard input, and turns the header
// block of its output into the HTTP response that the rest of its output follows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"
#include "server/core/connection.h"

// The header block of a program's output: at most 8191 bytes.
constexpr size_t kCgiHeaderCapacity = 8192;

// Answers the request with the program at scriptPath (its local path as dispatch built it;
// extension "EXE" or "BAT"). pathInfo may be nullptr; query is nullptr when the URL held no
// "?". The program starts only once the request body (Content-length bytes) has arrived
// whole, so a client that stops or leaves before gets no program and no answer. A local
// "Location" of the program is served in place when internalRedirectsAllowed. Returns 0
// or the code of a failed send or receive; the program is terminated when the client went
// away, and otherwise never waited for.
uint32_t RunCgi(Connection* connection, const char* scriptPath, const char* pathInfo,
                const char* query, bool internalRedirectsAllowed);

// What ReadCgiHeaderBlock found in the program's first bytes.
struct CgiHeaderRead {
  size_t blockLength;   // bytes of the block, its closing empty line included
  size_t readLength;    // bytes read: those past blockLength begin the body
};

// How a program ends the lines of its header block: the programs of old with CR LF only;
// scripts of the listed types (ProgramTypes) as today's programs do, with LF or CR LF.
enum class CgiLineEnds { kCrLf, kCrLfOrLf };

// Reads the header block from pipe into buffer (kCgiHeaderCapacity bytes): it ends with the
// first CR LF CR LF, at once when the output begins with CR LF (an empty block), or after
// 8191 bytes; with kCrLfOrLf also at the first empty line ended by a bare LF, and at once
// when the output begins with LF. The pipe is read in large pieces; whatever came after the block stays in the
// buffer as the first bytes of the body, in order. Results: 0; kErrorHandleEof (38) when
// the output ended (or a read failed) before the block was complete; kResultFileReadFailed
// when the program stayed silent past the program time-out.
[[nodiscard]] uint32_t ReadCgiHeaderBlock(File& pipe, char* buffer, CgiHeaderRead& read,
                                          CgiLineEnds lineEnds = CgiLineEnds::kCrLf);

// Turns what a program writes on output into the answer: for an HTTP/0.9 client the output
// as it is; otherwise its header block becomes the status line (Status, or 200) and headers,
// a Location answers with a redirect (a local one served in place when
// internalRedirectsAllowed, else 404), output that ends before its block gets 404, and the
// rest follows as the body. Returns the result of the answer, and in programResult what
// reading the program's side ended with (for FinishChildProgram).
uint32_t AnswerProgramOutput(Connection* connection, File& output, bool internalRedirectsAllowed,
                             uint32_t& programResult,
                             CgiLineEnds lineEnds = CgiLineEnds::kCrLf);

// Sends the rest of the program's output to the client as it comes (SendPipeOutput),
// adding the bytes sent to the connection's count. Results as SendPipeOutput's.
[[nodiscard]] uint32_t RelayCgiOutput(Connection* connection, File& pipe);

// Writes one warning event for each line of ProgramTypes that the settings left out (its
// interpreter not absolute, an extension with handling of its own, or no "EXT=" form), at
// start, so the administrator learns why such scripts are sent as documents.
void ReportRefusedProgramTypes(const ServerSettings& settings);

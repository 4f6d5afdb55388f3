// Server-side includes: documents with the extension "HTP" are sent as HTML with each
// include directive ("<!--#" command attributes ">") replaced by what it generates: a
// command's output, a file, a file's size or date, a date, or a variable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"
#include "server/core/connection.h"

constexpr size_t kDirectiveNameCapacity = 16;      // a command name of 15 characters
constexpr size_t kAttributeNameCapacity = 32;      // an attribute name of 31 characters
constexpr size_t kAttributeValueCapacity = 260;    // a quoted value of 259 characters
constexpr size_t kTimeFormatCapacity = 128;        // a strftime format of 127 characters
constexpr size_t kFormattedTimeCapacity = 260;     // a formatted time of 259 characters
constexpr size_t kFormattedSizeCapacity = 32;      // "18,446,744,073,709,551,615"
constexpr size_t kParsedOutputCapacity = 16384;    // generated text gathered per send

enum class SizeFormat { Bytes, Abbrev };

// A position in the mapped document: the document is not zero-terminated, so every read
// stops at end.
struct DirectiveCursor {
  const char* position;
  const char* end;
};

// The state of one request's expansion: the formats that "config" sets, the variable
// block (built when a directive first needs it), and the answer's text gathered into
// sends of a useful size.
struct ParsedDocumentState {
  Connection* connection;
  const char* documentPath;
  const char* query;                    // nullptr when the URL held no "?"
  FileTime lastWrite;                   // the document's, for LAST_MODIFIED
  char timeFormat[kTimeFormatCapacity];
  SizeFormat sizeFormat;
  char* variables;                      // owned (new[]); nullptr until first needed
  char output[kParsedOutputCapacity];
  size_t outputUsed;
  uint32_t result;                      // the first failed send; nothing more is sent
};

// Answers a GET or HEAD of the parsed document at documentPath: 200 with text/html and
// "Pragma: no-cache", then for GET the expanded document. 404 when it cannot be opened.
// Returns 0 or kResultSendFailed.
uint32_t ServeParsedDocument(Connection* connection, const char* documentPath,
                             const char* pathInfo, const char* query);

// Expands the directive whose command name begins at cursor.position (just after "<!--#"),
// writing its output through state, and moves the cursor past the directive's ">" (or to
// the end of the document when it has none).
void ExpandDirective(DirectiveCursor& cursor, ParsedDocumentState& state);

// Reads one attribute at the cursor: a name (cut to 31 characters) ended by a blank, "="
// or ">", then blanks, "=", blanks and a value in double quotes of at most 259 characters,
// then blanks. name is empty when there is no such attribute: no name, no quoted value,
// no closing quote in time, or the name "--" (the "-->" that ends a directive). The
// caller owns both buffers (kAttributeNameCapacity and kAttributeValueCapacity bytes).
void ParseDirectiveAttribute(DirectiveCursor& cursor, char* name, char* value);

// The size as "1,200,000" (Bytes) or as "999", "2.5K", "1.2M" in decimal units (Abbrev).
void FormatSize(uint64_t size, SizeFormat format, char* text, size_t capacity);

// The file time as local time through the strftime format ("%#c" and "%#x" are the long
// date-and-time and date forms; "#" before a number drops its leading zeros). Returns
// false, leaving text empty, when the time cannot be converted or formats to nothing.
bool FormatFileTime(FileTime time, const char* format, char* text, size_t capacity);
// The same in UTC (for DATE_GMT).
bool FormatUtcTime(FileTime time, const char* format, char* text, size_t capacity);

// Runs an include command (with "CMD /C " before it when throughProcessor, for "cmd")
// and copies its standard output into the answer. Its environment is the request's CGI
// block with the document as SCRIPT_NAME, plus TIMEFMT and SIZEFMT. A command that cannot
// be started inserts nothing (event 0xC0000008).
void RunIncludeCommand(const char* command, bool throughProcessor, ParsedDocumentState& state);

// The answer's text goes out through these: gathered, and sent when the room is full or
// before a file or a program's output follows. Send failures end all further output.
void EmitParsedText(ParsedDocumentState& state, const char* text, size_t length);
void FlushParsedOutput(ParsedDocumentState& state);

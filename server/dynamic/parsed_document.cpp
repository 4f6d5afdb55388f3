// Parsed documents: the answer's head, the document mapped and scanned for directives,
// each directive's command carried out, and the generated text gathered into sends.
#include "server/dynamic/parsed_document.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "server/core/document_delivery.h"
#include "server/core/event_report.h"
#include "server/core/response_writer.h"
#include "server/dynamic/cgi_environment.h"
#include "server/resources/http_messages.h"

namespace {

constexpr const char* kDirectiveStart = "<!--#";
constexpr size_t kDirectiveStartLength = 5;
constexpr const char* kDefaultTimeFormat = "%#c";
constexpr const char* kNoCacheLine = "Pragma: no-cache\r\n";
constexpr const char* kLineEnd = "\r\n";
// Documents up to this size are read into memory, larger ones mapped.
constexpr uint64_t kParsedReadLimit = 256 * 1024;

// The error texts a malformed directive leaves in the document.
constexpr const char* kCommandErrorFormat = "<b>Command \"%s\" not recognised</b>";
constexpr const char* kTagErrorFormat = "<b>Tag \"%s\" not recognised</b>";
constexpr const char* kSizeFormatErrorFormat = "<b>Size format \"%s\" not recognised</b>";
// The 64 bytes cover the fixed words and the terminator: the longest format, the one for sizes,
// adds 36 characters to the value.
constexpr size_t kErrorTextCapacity = kAttributeValueCapacity + 64;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void EmitText(ParsedDocumentState& state, const char* text) {
  EmitParsedText(state, text, std::strlen(text));
}

void EmitError(ParsedDocumentState& state, const char* format, const char* name) {
  char text[kErrorTextCapacity];
  TextAssignFormat(text, sizeof text, format, name);
  EmitText(state, text);
}

// A variable's value is the client's text as often as not (a header, the query): written
// with the characters that HTML reads as markup escaped, so a request cannot put markup
// into the page.
void EmitEscaped(ParsedDocumentState& state, const char* value) {
  // Alternates between a run of plain characters and one escaped character: "a<b" goes out as "a",
  // "&lt;", "b". A run of length 0, as between two adjacent markup characters, is ignored by
  // EmitParsedText.
  for (const char* c = value; *c != '\0';) {
    size_t plain = std::strcspn(c, "<>&\"");
    EmitParsedText(state, c, plain);
    c += plain;
    if (*c == '\0') break;
    EmitText(state, *c == '<' ? "&lt;" : *c == '>' ? "&gt;" : *c == '&' ? "&amp;" : "&quot;");
    ++c;
  }
}

// Builds the variable block at the first echo that needs it and keeps it in the state for later
// ones. ServeParsedDocument frees it at the end. After a failed allocation the pointer stays null,
// so the next echo tries again.
const char* Variables(ParsedDocumentState& state) {
  if (state.variables == nullptr) {
    state.variables = new (std::nothrow) char[kCgiEnvironmentCapacity];
    if (state.variables == nullptr) return nullptr;
    (void)BuildCgiEnvironment(state.connection, state.documentPath, nullptr, state.query,
                              state.variables, kCgiEnvironmentCapacity);
  }
  return state.variables;
}

// The value of the first entry whose name begins with `prefix` (ASCII case ignored).
const char* FindVariableByPrefix(const char* block, const char* prefix) {
  size_t prefixLength = std::strlen(prefix);
  // The block is a run of terminated "NAME=value" entries closed by an empty one, so stepping over
  // each terminator leads to the next entry or to the end.
  for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
    const char* equals = std::strchr(entry, '=');
    size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - entry) : std::strlen(entry);
    // The length test keeps the comparison within the name: prefix "A=B" does not match the entry
    // "A=BC", whose name has length 1. Prefix "HTTP_USER" does match "HTTP_USER_AGENT=x" and
    // yields "x".
    if (nameLength >= prefixLength && CompareNoCaseCounted(entry, prefix, prefixLength) == 0)
      return equals != nullptr ? equals + 1 : "";
  }
  return nullptr;
}

void EmitTime(ParsedDocumentState& state, FileTime time, bool utc) {
  char text[kFormattedTimeCapacity];
  bool formatted = utc ? FormatUtcTime(time, state.timeFormat, text, sizeof text)
                       : FormatFileTime(time, state.timeFormat, text, sizeof text);
  // A time that cannot be formatted inserts nothing.
  if (formatted) EmitText(state, text);
}

// The three date names are computed here, in the time format in force at this point of the page,
// and are compared whole. Other names go to the variable block, where a prefix is enough; a name
// found nowhere inserts nothing.
void EchoVariable(ParsedDocumentState& state, const char* name) {
  if (EqualsNoCase(name, "DATE_LOCAL")) return EmitTime(state, CurrentFileTime(), false);
  if (EqualsNoCase(name, "DATE_GMT")) return EmitTime(state, CurrentFileTime(), true);
  if (EqualsNoCase(name, "LAST_MODIFIED")) return EmitTime(state, state.lastWrite, false);
  const char* block = Variables(state);
  if (block == nullptr) {
    LogEvent(kEventError, kEventRuntimeFunctionFailed, "malloc");
    return;
  }
  const char* value = FindVariableByPrefix(block, name);
  if (value != nullptr) EmitEscaped(state, value);
}

// "include", "fsize" and "flastmod": the file is named as it stands, from the data
// directory; one that cannot be opened inserts nothing.
void InsertFileFact(ParsedDocumentState& state, const char* command, const char* path) {
  File file;
  if (OpenFileShared(path, kFileAccessRead, kFileShareRead | kFileShareWrite, kOpenExisting,
                     file) != 0) {
    return;
  }
  if (EqualsNoCase(command, "include")) {
    // SendFileContents bypasses the output buffer, so the text before the directive has to leave
    // first.
    FlushParsedOutput(state);
    if (state.result != 0) return;
    uint32_t sent = 0;
    uint32_t result = SendFileContents(state.connection, file, &sent);
    state.connection->bytesSent += sent;
    if (result == kResultFileReadFailed) LogEvent(kEventError, kEventFileReadFailed, path);
    // A failed send stops the whole page through state.result. A failed read is only logged, and
    // the document continues after whatever part of the file was sent.
    if (result == kResultSendFailed) state.result = result;
    return;
  }
  FileInformation information;
  if (GetFileInformation(file, information) != 0) return;
  if (EqualsNoCase(command, "fsize")) {
    char size[kFormattedSizeCapacity];
    FormatSize(information.size, state.sizeFormat, size, sizeof size);
    EmitText(state, size);
  } else {
    // ExpandDirective passes just three commands here, so what remains is "flastmod".
    EmitTime(state, information.lastWrite, false);
  }
}

// Takes attributes until one comes back without a name. The settings live in the state, so they
// hold for the directives that follow, and a later value replaces an earlier one. An unknown name
// or size leaves its error text in the page, and the remaining attributes are still applied.
void ApplyConfig(DirectiveCursor& cursor, ParsedDocumentState& state) {
  char name[kAttributeNameCapacity];
  char value[kAttributeValueCapacity];
  for (;;) {
    ParseDirectiveAttribute(cursor, name, value);
    if (name[0] == '\0') return;
    if (EqualsNoCase(name, "timefmt")) {
      TextAssign(state.timeFormat, value);
    } else if (EqualsNoCase(name, "sizefmt")) {
      if (EqualsNoCase(value, "bytes")) state.sizeFormat = SizeFormat::Bytes;
      else if (EqualsNoCase(value, "abbrev")) state.sizeFormat = SizeFormat::Abbrev;
      else EmitError(state, kSizeFormatErrorFormat, value);
    } else {
      EmitError(state, kTagErrorFormat, name);
    }
  }
}

// Stops at a blank, at ">" or at the end of the document, and leaves the cursor there. A directive
// without a blank after its name keeps the dashes: "<!--#echo-->" yields "echo--", which is not
// recognised.
void ReadCommandName(DirectiveCursor& cursor, char* name) {
  const char* start = cursor.position;
  while (cursor.position < cursor.end && !IsBlank(*cursor.position) && *cursor.position != '>')
    ++cursor.position;
  TextAssignCounted(name, kDirectiveNameCapacity, start,
                    static_cast<size_t>(cursor.position - start));
}

// The document between directives, and the directives themselves, in order.
void ExpandDocument(const char* text, size_t length, ParsedDocumentState& state) {
  DirectiveCursor cursor{text, text + length};
  // The condition leaves at least one byte, so the subtraction below cannot wrap. With exactly
  // "<!--#" left, 4 of 5 bytes are searched, nothing is found and the text goes out as it stands.
  while (state.result == 0 && cursor.position < cursor.end) {
    // A directive's five characters must end before the document does.
    size_t searchable = static_cast<size_t>(cursor.end - cursor.position) - 1;
    const char* found = static_cast<const char*>(
        memmem(cursor.position, searchable, kDirectiveStart, kDirectiveStartLength));
    if (found == nullptr) {
      EmitParsedText(state, cursor.position, static_cast<size_t>(cursor.end - cursor.position));
      break;
    }
    EmitParsedText(state, cursor.position, static_cast<size_t>(found - cursor.position));
    cursor.position = found + kDirectiveStartLength;
    // Leaves the cursor behind the directive's ">", from where the next search starts.
    ExpandDirective(cursor, state);
  }
  FlushParsedOutput(state);
}

// The document's text: read whole when it is small, since mapping and unmapping a view
// costs more than the copy in a process of many threads; mapped when it is large.
struct DocumentText {
  // Either copy or view holds the bytes and data points into it, so this object has to outlive the
  // expansion of the text.
  std::unique_ptr<char[]> copy;
  MappedView view;
  const char* data = nullptr;
  size_t length = 0;
};

bool ReadDocumentText(File& document, uint64_t size, DocumentText& text) {
  // A document of exactly 262144 bytes is still read; one byte more and it is mapped.
  if (size > kParsedReadLimit) {
    if (MapFileView(document, 0, 0, text.view) != 0) return false;
    text.data = text.view.data;
    text.length = text.view.length;
    return true;
  }
  text.copy.reset(new (std::nothrow) char[size > 0 ? size : 1]);
  if (text.copy == nullptr) return false;
  size_t done = 0;
  while (done < size) {
    size_t got = 0;
    // A read may bring fewer bytes than asked for, so reading goes on until size is reached. A
    // read of 0 bytes means the file has become shorter than its reported size; taking that as a
    // failure also keeps the loop from running forever.
    if (ReadFileData(document, text.copy.get() + done, size - done, got) != 0 || got == 0)
      return false;
    done += got;
  }
  text.data = text.copy.get();
  text.length = done;
  return true;
}

}  // namespace

void EmitParsedText(ParsedDocumentState& state, const char* text, size_t length) {
  if (state.result != 0 || length == 0) return;
  // Text that just fills the buffer is still gathered: with 10 bytes free, 10 bytes are copied and
  // 11 cause a flush first.
  if (state.outputUsed + length > sizeof state.output) FlushParsedOutput(state);
  // Text larger than the whole buffer is sent directly, after the flush above has put the earlier
  // text ahead of it.
  if (length > sizeof state.output) {
    size_t sent = 0;
    state.result = SendAll(state.connection, text, length, &sent);
    state.connection->bytesSent += static_cast<uint32_t>(sent);
    return;
  }
  std::memcpy(state.output + state.outputUsed, text, length);
  state.outputUsed += length;
}

void FlushParsedOutput(ParsedDocumentState& state) {
  if (state.result != 0 || state.outputUsed == 0) return;
  size_t sent = 0;
  state.result = SendAll(state.connection, state.output, state.outputUsed, &sent);
  state.connection->bytesSent += static_cast<uint32_t>(sent);
  // Emptied even when the send failed, so that the copy in EmitParsedText stays within the buffer.
  state.outputUsed = 0;
}

// Enters with the cursor just behind "<!--#" and leaves it behind the next ">", whether or not the
// directive made sense. Except for "config", a known command reads one attribute; further ones are
// skipped on the way to the ">".
void ExpandDirective(DirectiveCursor& cursor, ParsedDocumentState& state) {
  char command[kDirectiveNameCapacity];
  ReadCommandName(cursor, command);
  while (cursor.position < cursor.end && IsBlank(*cursor.position)) ++cursor.position;

  char name[kAttributeNameCapacity];
  char value[kAttributeValueCapacity];
  if (EqualsNoCase(command, "config")) {
    ApplyConfig(cursor, state);
  } else if (EqualsNoCase(command, "exec")) {
    ParseDirectiveAttribute(cursor, name, value);
    if (EqualsNoCase(name, "cmd")) RunIncludeCommand(value, true, state);
    else if (EqualsNoCase(name, "exe")) RunIncludeCommand(value, false, state);
    else EmitError(state, kTagErrorFormat, name);
  } else if (EqualsNoCase(command, "include") || EqualsNoCase(command, "fsize") ||
             EqualsNoCase(command, "flastmod")) {
    ParseDirectiveAttribute(cursor, name, value);
    if (EqualsNoCase(name, "file")) InsertFileFact(state, command, value);
    else EmitError(state, kTagErrorFormat, name);
  } else if (EqualsNoCase(command, "echo")) {
    ParseDirectiveAttribute(cursor, name, value);
    if (EqualsNoCase(name, "var")) EchoVariable(state, value);
    else EmitError(state, kTagErrorFormat, name);
  } else {
    EmitError(state, kCommandErrorFormat, command);
  }
  // The search starts where the attribute reading stopped and so passes over the closing dashes.
  // Without a ">" the rest of the document counts as part of the directive and is not sent.
  const char* close = static_cast<const char*>(
      std::memchr(cursor.position, '>', static_cast<size_t>(cursor.end - cursor.position)));
  cursor.position = close != nullptr ? close + 1 : cursor.end;
}

// Opening the document and allocating the state come before the headers, because an error response
// can replace the answer only while nothing has been sent.
uint32_t ServeParsedDocument(Connection* connection, const char* documentPath,
                             [[maybe_unused]] const char* pathInfo, const char* query) {
  File document;
  if (OpenFileShared(documentPath, kFileAccessRead, kFileShareRead | kFileShareWrite,
                     kOpenExisting, document) != 0) {
    return SendErrorResponse(connection, 404, kMsgUrlNotFound);
  }
  auto state = std::unique_ptr<ParsedDocumentState>(new (std::nothrow) ParsedDocumentState{});
  if (state == nullptr) {
    LogEvent(kEventError, kEventRuntimeFunctionFailed, "malloc");
    return SendErrorResponse(connection, 500, kMsgOutOfMemory);
  }
  state->connection = connection;
  state->documentPath = documentPath;
  state->query = query;
  TextAssign(state->timeFormat, kDefaultTimeFormat);
  state->sizeFormat = SizeFormat::Bytes;

  uint32_t result = SendStandardHeaders(connection, 200, "text/html");
  if (result != 0) return result;
  // The rest of the head goes out with the document's first text; it is not body.
  if (connection->protocolVersion == kProtocolHttp10) {
    // Both lines wait in the output buffer; the empty one ends the head.
    EmitText(*state, kNoCacheLine);
    EmitText(*state, kLineEnd);
  }
  if (connection->methodCode == kMethodHead) {
    FlushParsedOutput(*state);
    return state->result;
  }
  connection->bytesSent = 0;
  // Counts the head bytes still in the buffer, 20 for HTTP/1.0, for removal from the total at the
  // end: 100 bytes of page text are first counted as 120. If the send fails before 20 bytes are
  // out, the total is left alone, since subtracting would wrap.
  const size_t headLength = state->outputUsed;

  FileInformation information;
  DocumentText text;
  if (GetFileInformation(document, information) == 0 &&
      ReadDocumentText(document, information.size, text)) {
    // Must be set before the expansion, which reads it for LAST_MODIFIED.
    state->lastWrite = information.lastWrite;
    ExpandDocument(text.data, text.length, *state);
  } else {
    // The 200 status has already gone out, so the failure can only be logged; the client gets the
    // head and an empty body.
    LogEvent(kEventError, kEventFileReadFailed, documentPath);
    FlushParsedOutput(*state);
  }
  // The head's lines were counted with the first send; they are not body bytes.
  if (connection->bytesSent >= headLength) connection->bytesSent -= static_cast<uint32_t>(headLength);
  delete[] state->variables;
  return state->result;
}

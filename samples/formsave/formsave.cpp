// formsave: the sample CGI program that appends a submitted form, preceded by its whole
// CGI environment, to an existing ".HFO" data file named by the path information, and
// answers with a short HTML page. As an example for authors it uses the C library alone.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "samples/cgi_input.h"

extern char** environ;

namespace {

// The longest path that open() takes on Linux (PATH_MAX), terminator included. A name
// that does not fit is refused rather than cut, since a cut name is another file.
constexpr size_t kNameCapacity = 4096;

// The page texts. Every line written to standard output ends in CR LF: the server reads
// a program's header block up to CR LF CR LF, and on Linux nothing between this program
// and the server turns a bare LF into CR LF.
constexpr const char* kHeader = "Content-type: text/html\r\n\r\n";
constexpr const char* kNoFilenameTitle = "Error - no filename";
constexpr const char* kNoFilenameLine =
    "There is no PATH_INFO supplied.  Please modify the action parameter in your form.";
constexpr const char* kUnacceptableTitle = "Error - Filename unacceptable";
constexpr const char* kUnacceptableLine = " is not acceptable.";
constexpr const char* kCannotAccessTitle = "Error - cannot access file";
constexpr const char* kCannotAccessLine = " could not be accessed.";
constexpr const char* kCannotOpenTitle = "Error - cannot open file";
constexpr const char* kCannotOpenLine = " could not be opened.";
constexpr const char* kFileLineStart = "The file ";
constexpr const char* kFileErrorPage =
    "<HEAD><TITLE>Server file I/O error</TITLE></HEAD>\r\n"
    "<BODY>The information you supplied could not be\r\n"
    "accepted due to a file I/O error at the server.</BODY>\r\n";
constexpr const char* kAcceptedPage =
    "<HEAD><TITLE>Submitted OK</TITLE></HEAD>\r\n"
    "<BODY>The information you supplied has been accepted.</BODY>\r\n";

// The bytes of a record in the data file. They are the file's format as readers of these
// files know it, LF line ends with the environment entries ended by CR LF, so they are
// written exactly so.
constexpr const char* kRecordStart = "======\n";
constexpr const char* kEnvironmentEntryFormat = "%s\r\n";
constexpr const char* kFieldsStart = "------\n";
constexpr const char* kFieldFormat = "%s = %s\n";
constexpr const char* kRawInputFormat = "Input = %s\n";

// Turns every CR and LF into a space, so that a field is one line of the data file.
void FlattenLineEnds(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\r' || *text == '\n') *text = ' ';
  }
}

// Writes a text into the HTML page with the characters that HTML gives a meaning
// written as references, so that a name taken from the URL is shown and never obeyed.
void WriteHtmlText(const char* text) {
  for (; *text != '\0'; ++text) {
    switch (*text) {
      case '&': fputs("&amp;", stdout); break;
      case '<': fputs("&lt;", stdout); break;
      case '>': fputs("&gt;", stdout); break;
      case '"': fputs("&quot;", stdout); break;
      default: putchar(*text); break;
    }
  }
}

// Writes an error page: the title as title and heading, then one line that is either
// the fixed text `line` (fileName null) or "The file NAME" followed by `line`.
void WriteErrorPage(const char* title, const char* fileName, const char* line) {
  printf("<HEAD><TITLE>%s</TITLE></HEAD>\r\n<BODY><H1>%s</H1>\r\n", title, title);
  if (fileName != nullptr) {
    fputs(kFileLineStart, stdout);
    WriteHtmlText(fileName);
  }
  printf("%s\r\n</BODY>\r\n", line);
}

// Takes the data file's name from the path information: every "/" becomes "\", one
// leading "\" is dropped, and the rest is URL-decoded into `name` (kNameCapacity bytes).
// Returns false when the name does not fit; `name` then holds its beginning, to be shown.
bool TakeFileName(const char* pathInfo, char* name) {
  if (*pathInfo == '/' || *pathInfo == '\\') ++pathInfo;
  size_t length = 0;
  for (; pathInfo[length] != '\0' && length + 1 < kNameCapacity; ++length) {
    name[length] = pathInfo[length] == '/' ? '\\' : pathInfo[length];
  }
  name[length] = '\0';
  const bool whole = pathInfo[length] == '\0';
  UrlDecodeInPlace(name);
  return whole;
}

// True when the decoded name may be used: after leading spaces and tabs it begins with
// no separator, it holds neither ".." nor ":", it is at least 5 characters long and it
// ends in ".HFO" in any case. A "/" that came from "%2F" is a separator on Linux as "\"
// is one in the name, so both are refused at the start: either would make the name an
// absolute path outside the data directory.
bool IsAcceptableName(const char* name) {
  const char* start = name;
  while (*start == ' ' || *start == '\t') ++start;
  if (*start == '\\' || *start == '/') return false;
  if (strstr(name, "..") != nullptr || strchr(name, ':') != nullptr) return false;
  const size_t length = strlen(name);
  if (length < 5) return false;
  return CompareNoCaseAscii(name + length - 4, ".HFO") == 0;
}

// What became of opening the data file.
enum class OpenOutcome { kOpened, kCannotAccess, kCannotOpen };

// Opens the existing data file at the Linux path for appending, never creating it. A
// file that is missing or that may not be written is one that cannot be accessed; a
// file without its owner's write bit counts as read-only, also for a superuser whom the
// system would let write it. Any other failure means it cannot be opened.
OpenOutcome OpenDataFile(const char* path, int* descriptor) {
  const int opened = open(path, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    switch (errno) {
      case ENOENT: case ENOTDIR: case EACCES: case EPERM: case EROFS: case ETXTBSY:
        return OpenOutcome::kCannotAccess;
      default:
        return OpenOutcome::kCannotOpen;
    }
  }
  struct stat status {};
  if (fstat(opened, &status) != 0 || (status.st_mode & S_IWUSR) == 0) {
    close(opened);
    return OpenOutcome::kCannotAccess;
  }
  *descriptor = opened;
  return OpenOutcome::kOpened;
}

// Appends the line "name = value" for one field "name=value" (split at its first "=",
// both parts URL-decoded, CR and LF made spaces); a field without "=" is skipped. The
// name is flattened as well as the value: a line end in it would let a submission
// write lines that look like the start of another record.
void AppendField(FILE* record, char* field) {
  char* equals = strchr(field, '=');
  if (equals == nullptr) return;
  *equals = '\0';
  char* value = equals + 1;
  UrlDecodeInPlace(field);
  UrlDecodeInPlace(value);
  FlattenLineEnds(field);
  FlattenLineEnds(value);
  fprintf(record, kFieldFormat, field, value);
}

// Splits form-encoded input at every "&" and appends each field.
void AppendFormFields(FILE* record, char* input) {
  for (char* field = input;;) {
    char* ampersand = strchr(field, '&');
    if (ampersand != nullptr) *ampersand = '\0';
    AppendField(record, field);
    if (ampersand == nullptr) return;
    field = ampersand + 1;
  }
}

// Appends the submitted fields as REQUEST_METHOD says: a POST body from standard input
// (fields when form-encoded, one raw "Input" line otherwise, nothing without a content
// type), the query of a GET, nothing for another or a missing method.
void AppendSubmission(FILE* record) {
  char input[kInputCapacity];
  const char* method = getenv("REQUEST_METHOD");
  if (method == nullptr) return;
  if (CompareNoCaseAscii(method, "POST") == 0) {
    ReadRequestBody(input, ContentLength());
    const char* type = getenv("CONTENT_TYPE");
    if (type == nullptr) return;
    if (CompareNoCaseAscii(type, kFormEncoding) == 0) {
      AppendFormFields(record, input);
    } else {
      fprintf(record, kRawInputFormat, input);
    }
  } else if (CompareNoCaseAscii(method, "GET") == 0) {
    const char* query = getenv("QUERY_STRING");
    if (query == nullptr) return;
    snprintf(input, sizeof input, "%s", query);
    AppendFormFields(record, input);
  }
}

// Writes all bytes to the descriptor; false when a write failed or wrote nothing.
bool WriteAll(int descriptor, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Builds the whole record in memory and appends it with one write, so that two
// submissions arriving together never interleave their lines. Returns false when the
// record could not be built or written.
bool AppendRecord(int descriptor) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* record = open_memstream(&bytes, &size);
  if (record == nullptr) return false;
  fputs(kRecordStart, record);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    fprintf(record, kEnvironmentEntryFormat, *entry);
  }
  fputs(kFieldsStart, record);
  AppendSubmission(record);
  const bool built = ferror(record) == 0;
  const bool closed = fclose(record) == 0;
  const bool written = built && closed && WriteAll(descriptor, bytes, size);
  free(bytes);
  return written;
}

}  // namespace

// Answers one submission (see the file's opening lines); the exit status is 0 whatever
// happened, since the page says how it went.
int main() {
  fputs(kHeader, stdout);
  const char* pathInfo = getenv("PATH_INFO");
  if (pathInfo == nullptr) {
    WriteErrorPage(kNoFilenameTitle, nullptr, kNoFilenameLine);
    return 0;
  }
  char name[kNameCapacity];
  if (!TakeFileName(pathInfo, name) || !IsAcceptableName(name)) {
    WriteErrorPage(kUnacceptableTitle, name, kUnacceptableLine);
    return 0;
  }
  // The checked name is relative to the current directory, the server's data
  // directory; on Linux its separators are "/".
  char path[kNameCapacity];
  snprintf(path, sizeof path, "%s", name);
  for (char* at = path; *at != '\0'; ++at) {
    if (*at == '\\') *at = '/';
  }
  int descriptor = -1;
  switch (OpenDataFile(path, &descriptor)) {
    case OpenOutcome::kCannotAccess:
      WriteErrorPage(kCannotAccessTitle, name, kCannotAccessLine);
      return 0;
    case OpenOutcome::kCannotOpen:
      WriteErrorPage(kCannotOpenTitle, name, kCannotOpenLine);
      return 0;
    case OpenOutcome::kOpened:
      break;
  }
  const bool appended = AppendRecord(descriptor);
  const bool closed = close(descriptor) == 0;
  fputs(appended && closed ? kAcceptedPage : kFileErrorPage, stdout);
  return 0;
}

// envecho: the sample CGI program that answers with a plain-text page showing its
// arguments, its whole environment and the decoded form fields it received, so that an
// administrator sees what the server hands to CGI programs. It uses the C library alone.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "samples/cgi_input.h"

extern char** environ;

namespace {

constexpr const char* kLowestGatewayWithStatus = "CGI/1.1";

// The page texts. Every line written to standard output ends in CR LF: the server reads
// a program's header block up to CR LF CR LF, and on Linux nothing between this program
// and the server turns a bare LF into CR LF.
constexpr const char* kContentTypeLine = "Content-type: text/plain\r\n";
constexpr const char* kStatusLine = "Status: 200 Orl Korrect\r\n";
constexpr const char* kEmptyLine = "\r\n";
constexpr const char* kArgumentCountFormat = "argc = %d\r\n";
constexpr const char* kArgumentFormat = "argv[%d] = %s\r\n";
constexpr const char* kEnvironmentEntryFormat = "%s\r\n";
constexpr const char* kFieldFormat = "%s = %s\r\n";
constexpr const char* kRawInputFormat = "Input = %s\r\n";

// Prints the line "name = value" for one field "name=value" (split at its first "=",
// both parts URL-decoded, each LF of the value made a space; a CR stays, so that the
// page shows exactly what arrived); a field without "=" is skipped.
void PrintField(char* field) {
  char* equals = strchr(field, '=');
  if (equals == nullptr) return;
  *equals = '\0';
  char* value = equals + 1;
  UrlDecodeInPlace(field);
  UrlDecodeInPlace(value);
  for (char* at = value; *at != '\0'; ++at) {
    if (*at == '\n') *at = ' ';
  }
  printf(kFieldFormat, field, value);
}

// Splits form-encoded input at every "&" and prints each field.
void PrintFormFields(char* input) {
  for (char* field = input;;) {
    char* ampersand = strchr(field, '&');
    if (ampersand != nullptr) *ampersand = '\0';
    PrintField(field);
    if (ampersand == nullptr) return;
    field = ampersand + 1;
  }
}

// Prints the submitted fields as REQUEST_METHOD says: the query of a GET, a POST body
// from standard input (fields when form-encoded, one raw "Input" line otherwise, nothing
// without a content type), nothing for another or a missing method.
void PrintSubmission() {
  char input[kInputCapacity];
  const char* method = getenv("REQUEST_METHOD");
  if (method == nullptr) return;
  if (CompareNoCaseAscii(method, "GET") == 0) {
    const char* query = getenv("QUERY_STRING");
    if (query == nullptr) return;
    snprintf(input, sizeof input, "%s", query);
    PrintFormFields(input);
  } else if (CompareNoCaseAscii(method, "POST") == 0) {
    ReadRequestBody(input, ContentLength());
    const char* type = getenv("CONTENT_TYPE");
    if (type == nullptr) return;
    if (CompareNoCaseAscii(type, kFormEncoding) == 0) {
      PrintFormFields(input);
    } else {
      printf(kRawInputFormat, input);
    }
  }
}

}  // namespace

// Prints the page (see the file's opening lines): the header block, whose Status line
// only a gateway of CGI/1.1 or later understands, then the arguments, the environment
// and the fields. The exit status is 0 always.
int main(int argc, char** argv) {
  fputs(kContentTypeLine, stdout);
  const char* gateway = getenv("GATEWAY_INTERFACE");
  if (gateway != nullptr && CompareNoCaseAscii(gateway, kLowestGatewayWithStatus) >= 0) {
    fputs(kStatusLine, stdout);
  }
  fputs(kEmptyLine, stdout);
  printf(kArgumentCountFormat, argc);
  for (int i = 0; i < argc; ++i) printf(kArgumentFormat, i, argv[i]);
  fputs(kEmptyLine, stdout);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    printf(kEnvironmentEntryFormat, *entry);
  }
  fputs(kEmptyLine, stdout);
  PrintSubmission();
  return 0;
}

// envecho: the sample CGI program that answers with a plain-text page showing its
// arguments, its whole environment and the decoded form fields it received, so that an
// administrator sees what the server hands to CGI programs. It uses the C library alone.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern char** environ;

namespace {

// At most this many bytes of a request body or a query are used; one more for the
// terminator that the field splitting relies on.
constexpr size_t kInputLimit = 4095;
constexpr size_t kInputCapacity = kInputLimit + 1;

constexpr const char* kFormEncoding = "application/x-www-form-urlencoded";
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

// Compares ASCII texts with the letters folded to lower case, every other byte as
// itself (unsigned); <0, 0 or >0 as the left text sorts before, with or after the right.
int CompareNoCaseAscii(const char* left, const char* right) {
  for (;; ++left, ++right) {
    unsigned char a = static_cast<unsigned char>(*left), b = static_cast<unsigned char>(*right);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b || a == '\0') return a - b;
  }
}

// The value of one hexadecimal digit, or -1 when the byte is none.
int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Decodes URL escapes in place: "%" and two hexadecimal digits become that byte, a "%"
// not so followed is dropped, and "+" stays a plus sign. Decoding only shrinks the text,
// so it cannot overrun.
void UrlDecodeInPlace(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0';) {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    const int high = HexDigitValue(in[1]);
    const int low = high < 0 ? -1 : HexDigitValue(in[2]);
    if (low < 0) {
      ++in;
      continue;
    }
    *out++ = static_cast<char>(high * 16 + low);
    in += 3;
  }
  *out = '\0';
}

// The decimal value of CONTENT_LENGTH, capped at the input limit; 0 when it is missing
// or does not begin with a digit after spaces.
size_t ContentLength() {
  const char* text = getenv("CONTENT_LENGTH");
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  size_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<size_t>(*text - '0');
    if (value > kInputLimit) return kInputLimit;
  }
  return value;
}

// Reads up to `wanted` bytes of the request body from standard input without buffering,
// so nothing past the body is taken, stopping early at end of input or on a read
// failure. Returns the number read; `buffer` holds that many bytes and a terminator.
size_t ReadRequestBody(char* buffer, size_t wanted) {
  size_t got = 0;
  while (got < wanted) {
    const ssize_t piece = read(STDIN_FILENO, buffer + got, wanted - got);
    if (piece < 0 && errno == EINTR) continue;
    if (piece <= 0) break;
    got += static_cast<size_t>(piece);
  }
  buffer[got] = '\0';
  return got;
}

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

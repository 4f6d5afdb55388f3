// wendrake-acl: what the server would answer a request for a URL, and why. It maps the URL
// as the server does, reads the access-control files that apply in the server's order and
// prints the access-control tester's verdict with the file and rule that decided; or lists
// those files with their rules. It sends no request and looks up no name.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/access_evaluation.h"
#include "common/access_list.h"
#include "common/access_tester.h"
#include "common/registry_values.h"
#include "common/settings.h"
#include "platform/files/files.h"
#include "platform/net/net.h"
#include "platform/text/text.h"
#include "server/core/url_mapping.h"

namespace {

// Tells on the command line which access decision a URL would meet. main parses the arguments,
// loads the service's settings and hands both to one of two commands. Each command lets FindObject
// turn the URL into the object to be checked and PrepareTest build a context and request around
// it; then one evaluates the request and explains the verdict, while the other prints the files
// that apply. A step that already settles the outcome prints its own line and its exit status is
// returned at once. The prepared request borrows from settings, options and object, which must
// outlive it.
constexpr int kExitAllowed = 0;
// Also the status for a user the realm does not know and for a directory that may not be listed; a
// missing or hidden object ends with kExitError instead.
constexpr int kExitRefused = 1;
constexpr int kExitError = 2;
constexpr size_t kMessageCapacity = 1600;    // one line: a URL and a path or two
constexpr size_t kUrlCapacity = 1024;        // a request line's URL, as the server reads it
constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr const char* kNoUserShown = "(no user)";

constexpr const char* kUsage =
    "usage: wendrake-acl test URL [--user NAME] [--method METHOD] [--address A.B.C.D] [--virtual]\n"
    "       wendrake-acl show URL [--virtual]\n"
    "  test   whether the server lets the request in: the access-control tester's verdict,\n"
    "         then the file and rule that decided. Exit status 0 allowed, 1 refused, 2 error.\n"
    "  show   the access-control files that apply to the URL, in the server's order, with\n"
    "         their rules.\n"
    "URL is a local URL (/docs/a.htm) or the same with its origin (http://host:port/docs/a.htm);\n"
    "it is mapped as the server maps it (virtual paths, the default file of a directory).\n"
    "--user NAME      a user of the realm, taken as authenticated (default: no user)\n"
    "--method METHOD  GET, HEAD or POST (default GET)\n"
    "--address ADDR   the client's dotted address (default 127.0.0.1); no name is looked up,\n"
    "                 so a rule with a host name mask matches no test\n"
    "--virtual        as the tester's \"Use Virtual Path if applicable\": an object that lies\n"
    "                 in a virtual path's directory is tested as reached through it\n"
    "The settings and the realm are the service's, below the system root WENDRAKE_ROOT.\n";

// Every text the tool writes, in one table.
constexpr const char* kTextBadUsage = "unknown or incomplete command (see --help)";
// The conversions of an entry must match the arguments where it is used; an entry without
// conversions is printed through "%s".
constexpr const char* kTextNoSettings = "no settings: the service's Parameters key cannot be read";
constexpr const char* kTextUrlForm = "\"%s\" is not a URL of this server (/path or http://host/path)";
constexpr const char* kTextUrlRefused = "the server refuses the URL \"%s\": 404 The requested URL is invalid";
constexpr const char* kTextBadMethod = "unknown method \"%s\": the server answers 400 (GET, HEAD or POST)";
constexpr const char* kTextBadAddress = "\"%s\" is not a dotted address";
constexpr const char* kTextUnknownUser =
    "%s is not a user of the realm: the server refuses the credentials with 401";
constexpr const char* kTextMissing = "%s does not exist: the server answers 404, or the challenge of its own file";
constexpr const char* kTextNotServable = "%s is hidden, system or temporary: the server answers 404";
constexpr const char* kTextRedirectsFirst = "The server first redirects %s to the URL with a closing \"/\".";
constexpr const char* kTextNoBrowsing = "%s has no default file and may not be listed: the server answers 404";
constexpr const char* kTextListingMethod = "%s may be listed with GET only: the server answers 501";
constexpr const char* kTextNoFileApplies = "No access-control file decided.";
constexpr const char* kTextDecidedByRule = "Decided by %s, line %u: %s";
constexpr const char* kTextNoRuleMatched = "Decided by %s: no rule matches, and a list refuses what no rule allows.";
constexpr const char* kTextUnreadable = "%s cannot be read: the server answers 404";
constexpr const char* kTextRedirects = "The server then redirects the client to %s.";
constexpr const char* kTextShowFile = "%s: %s";
constexpr const char* kTextShowAbsent = "  (no file)";
constexpr const char* kTextShowNoFolder = "(no folder %s for files of documents)";
constexpr const char* kTextShowRule = "  line %u: %s";
constexpr const char* kTextShowRedirect = "  Redirect-to: %s";
constexpr const char* kTextShowNoRules = "  (no rules: every request is refused)";

void PrintLine(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintLine(FILE* stream, const char* format, ...) {
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf cuts a longer text to 1599 characters and still terminates it; the newline is added
  // afterwards, so even a cut message ends its line.
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::fprintf(stream, "%s\n", message);
}

// Reports an error on standard error; returns the error's exit status.
int Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats the message itself, since variadic arguments cannot be passed on to PrintLine. The fixed
// result lets a caller report and return in one statement.
int Fail(const char* format, ...) {
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "wendrake-acl: %s\n", message);
  return kExitError;
}

// The pointers borrow from argv or from literals, so nothing here is freed. command and url stay
// null until ParseOptions has seen both words; an empty user means a request without credentials.
struct Options {
  const char* command = nullptr;
  const char* url = nullptr;
  const char* user = "";
  const char* method = "GET";
  const char* address = kDefaultAddress;
  bool useVirtualPath = false;
};

// Takes the command and URL by position and does not judge the command word, which main does
// later. A repeated option overwrites the earlier value.
bool ParseOptions(int argc, char** argv, Options* options) {
  if (argc < 3) return false;
  options->command = argv[1];
  options->url = argv[2];
  for (int next = 3; next < argc; ++next) {
    // An option at the very end has no value: for "test /a --user", next is 3 and argc is 4, so
    // the call falls through to the final else and fails.
    const bool hasValue = next + 1 < argc;
    if (std::strcmp(argv[next], "--virtual") == 0) {
      options->useVirtualPath = true;
    } else if (hasValue && std::strcmp(argv[next], "--user") == 0) {
      // Stepping next past the value keeps the loop from reading it as an option, even when it
      // begins with dashes.
      options->user = argv[++next];
    } else if (hasValue && std::strcmp(argv[next], "--method") == 0) {
      options->method = argv[++next];
    } else if (hasValue && std::strcmp(argv[next], "--address") == 0) {
      options->address = argv[++next];
    } else {
      return false;
    }
  }
  return true;
}

// The URL as its request line would carry it: a local URL, or the path of an absolute URL
// of this server. False for any other form.
bool LocalUrl(const char* given, char* url, size_t capacity) {
  if (given[0] == '/') return TextAssign(url, capacity, given);
  if (std::strncmp(given, "http://", 7) != 0 && std::strncmp(given, "https://", 8) != 0) return false;
  const char* path = std::strchr(std::strstr(given, "//") + 2, '/');
  return TextAssign(url, capacity, path != nullptr ? path : "/");
}

bool EndsWithSlash(const char* text) {
  const size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == '/';
}

// What the URL names, as the server dispatches it: the object whose access is checked (a
// document, a directory's default file, or the directory for its listing), or a refusal
// that comes before any access check (then *exitCode is set).
struct MappedObject {
  std::string path;             // the object's NT path
  std::string virtualPathName;  // the "~" segment the URL named, or empty
};

// On true, object->path names something servable. On false, exitCode is set: 2 after a message on
// standard error, or 1 after a line on standard output when the server's answer is a refusal to
// list.
bool FindObject(const ServerSettings& settings, const Options& options, MappedObject* object, int* exitCode) {
  char url[kUrlCapacity];
  if (!LocalUrl(options.url, url, sizeof url)) {
    *exitCode = Fail(kTextUrlForm, options.url);
    return false;
  }
  // Taken from the URL as written, because the redirect notice below depends on whether the client
  // typed the slash.
  const bool closingSlash = EndsWithSlash(url);
  MappedUrl mapped{};
  if (!MapUrlToPath(settings, url, mapped)) {
    *exitCode = Fail(kTextUrlRefused, options.url);
    return false;
  }
  object->virtualPathName = mapped.virtualPathName;
  // A virtual path's files lie below its own directory; every other path below the data
  // directory, which is the server's current directory.
  object->path = mapped.virtualPathName[0] != '\0' ? std::string(mapped.filePath)
                 : mapped.filePath[0] == '\0'      ? std::string(settings.dataDirectory)
                                                   : std::string(settings.dataDirectory) + "\\" + mapped.filePath;
  uint32_t attributes = 0;
  if (GetFileAttributesOf(object->path.c_str(), attributes) != 0) {
    *exitCode = Fail(kTextMissing, object->path.c_str());
    return false;
  }
  // With an empty mapped path the hidden and system marks are ignored, so a top directory carrying
  // them can still be served; other marks still count.
  if (mapped.filePath[0] == '\0') attributes &= ~(kFileAttributeHidden | kFileAttributeSystem);
  if (!IsServable(attributes)) {
    *exitCode = Fail(kTextNotServable, object->path.c_str());
    return false;
  }
  // A document is complete here; everything below deals with directories.
  if ((attributes & kFileAttributeDirectory) == 0) return true;

  // Only a notice: the evaluation goes on as if the client had followed the redirection. For a
  // directory docs, "/docs" prints it and "/docs/" does not; the data directory itself never does.
  if (!closingSlash && mapped.filePath[0] != '\0') PrintLine(stdout, kTextRedirectsFirst, options.url);
  const std::string defaultFile = object->path + "\\" + settings.defaultFileName;
  // The directory's own attributes are no longer needed, so the variable is reused. A default file
  // that is not servable counts as absent, and the directory is then considered for listing.
  if (GetFileAttributesOf(defaultFile.c_str(), attributes) == 0 && IsServable(attributes)) {
    object->path = defaultFile;
    return true;
  }
  char marker[kFileNameCapacity];
  // A result of 0 means the marker was found, which forbids the listing just as the disabled
  // setting does. The buffer only receives the name; its content is not used.
  if (!settings.browsingEnabled ||
      FindNameInDirectory(object->path.c_str(), kNoBrowseMarkerName, marker, sizeof marker) == 0) {
    PrintLine(stdout, kTextNoBrowsing, object->path.c_str());
    *exitCode = kExitRefused;
    return false;
  }
  if (AccessMethodCode(options.method) != kAccessMethodGet) {
    PrintLine(stdout, kTextListingMethod, object->path.c_str());
    *exitCode = kExitRefused;
    return false;
  }
  return true;
}

// The test as the server would run it, or with --virtual as the tester's box asks.
struct PreparedTest {
  // The request points into virtualPath of the same struct, so a PreparedTest must stay where it
  // is once PrepareTest has filled it; a copy would still point into the first one.
  TestContext context;
  TestRequest request;
  std::string virtualPath;
};

void PrepareTest(const ServerSettings& settings, const Options& options, const MappedObject& object,
                 int32_t methodCode, PreparedTest* test) {
  test->virtualPath = object.virtualPathName;
  // A virtual path named by the URL takes precedence. The --virtual option is consulted only
  // without one, and then switches the check on even if the settings left it off; if no virtual
  // path's directory holds the object, the option changes nothing.
  bool checkVirtualPaths = settings.virtualPathsPresent;
  if (test->virtualPath.empty() && options.useVirtualPath) {
    if (const char* name = FindTestVirtualPath(&settings, object.path.c_str())) {
      test->virtualPath = name;
      checkVirtualPaths = true;
    }
  }
  test->context = TestContext{&settings, settings.dataDirectory, checkVirtualPaths};
  // Built last, since a later assignment to virtualPath could invalidate the c_str() stored here.
  // A null pointer, not an empty string, says that no virtual path is involved.
  test->request = TestRequest{options.user, options.address, methodCode,
                              test->virtualPath.empty() ? nullptr : test->virtualPath.c_str(), object.path.c_str()};
}

std::string RuleText(const AccessRule& rule) {
  const char* keyword = rule.allow ? (rule.group ? kKeywordAllowGroup : kKeywordAllowUser)
                                   : (rule.group ? kKeywordRejectGroup : kKeywordRejectUser);
  // A rule for method GET, name staff and mask * reads as its keyword, a colon, a tab and then
  // "GET, staff, *".
  return std::string(keyword) + ":\t" + rule.method + ", " + rule.name + ", " + rule.hostMask;
}

// The decision's second line, and a redirection that follows an allowing document list.
void PrintDecision(const TestVerdict& verdict) {
  if (verdict.decidingFile.empty()) {
    PrintLine(stdout, "%s", kTextNoFileApplies);
    return;
  }
  // This answer means the deciding file could not be read, so it is reported before the code below
  // tries to load that file.
  if (verdict.answer == 404) {
    PrintLine(stdout, kTextUnreadable, verdict.decidingFile.c_str());
    return;
  }
  AccessList* list = LoadAccessList(verdict.decidingFile.c_str());
  const AccessRule* rule = list != nullptr ? list->rules : nullptr;
  while (rule != nullptr && rule->lineNumber != verdict.decidingLine) rule = rule->next;
  if (rule == nullptr || verdict.decidingLine == 0) {
    PrintLine(stdout, kTextNoRuleMatched, verdict.decidingFile.c_str());
  } else {
    PrintLine(stdout, kTextDecidedByRule, verdict.decidingFile.c_str(), verdict.decidingLine, RuleText(*rule).c_str());
  }
  // A redirection counts only when the list of the document or of the listing decided; one in
  // another kind of list is not announced.
  const bool ownList = verdict.decidedBy == AclKind::Browse || verdict.decidedBy == AclKind::File;
  if (verdict.answer == 200 && ownList && list != nullptr && list->redirectUrl[0] != '\0') {
    PrintLine(stdout, kTextRedirects, list->redirectUrl);
  }
  // rule and redirectUrl belong to the list, so it is released after their last use.
  FreeAccessList(list);
}

int TestCommand(const ServerSettings& settings, const Options& options) {
  const int32_t methodCode = AccessMethodCode(options.method);
  // Method and address are checked first because a bad one is a usage error with status 2. An
  // unknown user is an answer the server would give, so it goes to standard output with status 1.
  if (methodCode == kAccessMethodOther) return Fail(kTextBadMethod, options.method);
  uint32_t address = 0;
  if (!ParseDottedAddress(options.address, &address)) return Fail(kTextBadAddress, options.address);
  if (options.user[0] != '\0' && FindUser(&settings.realm, options.user) == nullptr) {
    PrintLine(stdout, kTextUnknownUser, options.user);
    return kExitRefused;
  }
  MappedObject object;
  int exitCode = kExitError;
  if (!FindObject(settings, options, &object, &exitCode)) return exitCode;
  PreparedTest test;
  PrepareTest(settings, options, object, methodCode, &test);
  const TestVerdict verdict = EvaluateTestAccess(test.context, test.request);

  // A copy for display, made after the evaluation, so that the "(no user)" text never takes part
  // in the access check as a name.
  TestRequest shown = test.request;
  if (shown.user[0] == '\0') shown.user = kNoUserShown;
  char method[kRuleMethodCapacity];
  TextAssign(method, options.method);
  // Only a to z change, independent of the locale: 'g' - 'a' + 'A' is 'G'.
  for (char* c = method; *c != '\0'; ++c) *c = static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
  char line[kMessageCapacity];
  FormatTestResultLine(shown, method, verdict, false, line, sizeof line);
  PrintLine(stdout, "%s", line);
  PrintDecision(verdict);
  // 200 gives 0 and 401 gives 1; another answer, such as 404 for an unreadable file, gives 2.
  return verdict.answer == 200 ? kExitAllowed : verdict.answer == 401 ? kExitRefused : kExitError;
}

int ShowCommand(const ServerSettings& settings, const Options& options) {
  MappedObject object;
  int exitCode = kExitError;
  if (!FindObject(settings, options, &object, &exitCode)) return exitCode;
  PreparedTest test;
  PrepareTest(settings, options, object, kAccessMethodGet, &test);
  // One unreadable file turns this into 2 for good, but the loop still shows the remaining files.
  int result = kExitAllowed;
  for (const TestFile& file : FilesForTest(test.context, test.request)) {
    // An empty path marks an entry whose folder does not exist. Its text needs the folder's name,
    // so it is formatted first and then placed in the common "title: file" line.
    if (file.path.empty()) {
      char folder[kMessageCapacity];
      TextAssignFormat(folder, sizeof folder, kTextShowNoFolder, kFileAccessDirectoryExtension);
      PrintLine(stdout, kTextShowFile, AccessKindTitle(file.kind), folder);
      continue;
    }
    PrintLine(stdout, kTextShowFile, AccessKindTitle(file.kind), file.path.c_str());
    uint32_t attributes = 0;
    const uint32_t found = GetFileAttributesOf(file.path.c_str(), attributes);
    // Only these two errors mean that there is no file. After another error the load below is
    // still tried, and its failure is what reports the file as unreadable.
    if (found == kErrorFileNotFound || found == kErrorPathNotFound) {
      PrintLine(stdout, "%s", kTextShowAbsent);
      continue;
    }
    AccessList* list = LoadAccessList(file.path.c_str());
    if (list == nullptr) {
      PrintLine(stdout, kTextUnreadable, file.path.c_str());
      result = kExitError;
      continue;
    }
    if (list->redirectUrl[0] != '\0') PrintLine(stdout, kTextShowRedirect, list->redirectUrl);
    // A file without rules differs from an absent one: it is in force and lets nobody in.
    if (list->rules == nullptr) PrintLine(stdout, "%s", kTextShowNoRules);
    for (const AccessRule* rule = list->rules; rule != nullptr; rule = rule->next) {
      PrintLine(stdout, kTextShowRule, rule->lineNumber, RuleText(*rule).c_str());
    }
    FreeAccessList(list);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before ParseOptions, which needs at least a command and a URL and would turn the lone
  // option down.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitAllowed;
  }
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return Fail("%s", kTextBadUsage);
  }
  ScopedKey parameters;
  // The key serves only as a test that the settings can be read; LoadServerSettings is not given
  // it and returns no result that is looked at here.
  if (OpenParametersKeyForReading(&parameters) != 0) return Fail("%s", kTextNoSettings);
  static ServerSettings settings{};   // large: kept out of the stack
  LoadServerSettings(&settings);
  int result = kExitError;
  if (std::strcmp(options.command, "test") == 0) {
    result = TestCommand(settings, options);
  } else if (std::strcmp(options.command, "show") == 0) {
    result = ShowCommand(settings, options);
  } else {
    result = Fail("%s", kTextBadUsage);
  }
  // Both commands return to this point instead of exiting, so the realm loaded with the settings
  // stays available to them and is released once.
  FreeRealmDatabase(&settings.realm);
  return result;
}

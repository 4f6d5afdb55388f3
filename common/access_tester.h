// The access-control tester's verdict, shared by the editor's test dialog and wendrake-acl:
// for one object, user, address and method, the Global file, the virtual path's file and
// the object's own file are read straight from disk by the server's reader and decided by
// the server's rule evaluation, in the server's order; and the verdict's result line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ServerSettings;

// The four kinds of access-control file, as the editor names them.
enum class AclKind : uint8_t { Global, VirtualPath, Browse, File };

struct TestRequest {
  const char* user;             // as typed, cut at its first blank; "" for no user
  const char* address;          // dotted
  int32_t methodCode;           // kAccessMethodGet, ...
  const char* virtualPath;      // "~name" or nullptr
  const char* objectPath;       // NT path of the file or directory
};

// What the tester knows of the server: its settings (virtual path table and realm), the
// data directory whose Global file applies, and whether virtual paths are checked.
struct TestContext {
  const ServerSettings* settings;
  const char* dataDirectory;
  bool checkVirtualPaths;
};

// One access-control file that applies to an object, in the order they are consulted.
struct TestFile {
  AclKind kind;
  std::string path;   // NT path; the file need not exist
};

// The files that apply to the object: the Global file, the virtual path's file when the
// request names one that the table holds (and virtual paths are checked), then the
// directory's Browse file, or the document's File kind file when its directory has a
// folder for them (a document without that folder has no file of its own).
[[nodiscard]] std::vector<TestFile> FilesForTest(const TestContext& context, const TestRequest& request);

// What a test found: the answer (200, 401, or 404 for a file that exists but cannot be
// read), the kind of file that decided (File when none did), and the file and rule that
// gave the answer: decidingFile is empty when no file exists, decidingLine is the deciding
// rule's line in it, 0 when no rule of that file matched (a list denies what no rule allows)
// or when the file could not be read.
struct TestVerdict {
  int answer;
  AclKind decidedBy;
  std::string decidingFile;
  uint32_t decidingLine;
};

[[nodiscard]] TestVerdict EvaluateTestAccess(const TestContext& context, const TestRequest& request);

// The virtual path whose directory holds the object (the directory itself or a path below
// it, compared as the file system compares names), or nullptr.
const char* FindTestVirtualPath(const ServerSettings* settings, const char* objectPath);

// The result line of one test: "<user> using <method> on host <address> accessing
// <object>:" (with " (as virtual path <name>)" before the ":" when virtualPath is given),
// a tab, and the verdict ("Allowed.", "Denied. (in ... Access Control)" after the kind, or
// "Denied. (no File Access Control found)"). severalObjects gives the Virtual Path denial
// the wording the tester uses when several objects are tested. Cut to capacity bytes.
void FormatTestResultLine(const TestRequest& request, const char* methodName, const TestVerdict& verdict,
                          bool severalObjects, char* line, size_t capacity);

// "Global Access Control", "Virtual Path Access Control", "Browse Access Control" or
// "File Access Control".
[[nodiscard]] const char* AccessKindTitle(AclKind kind);

// Access-control files: their fixed names, the tolerant parser that turns one file into
// an ordered list of rules and a redirection, and the host masks (address and name) that
// access control and the proxy's client lists share.
#pragma once

#include <cstddef>
#include <cstdint>

// The fixed names of the access-control files beside the documents.
constexpr const char* kAccessFileBaseName = "$KORAX$";
constexpr const char* kGlobalAccessExtension = ".GAC";       // in the data directory
constexpr const char* kVirtualPathAccessExtension = ".VAC";  // in a virtual path's directory
constexpr const char* kBrowseAccessExtension = ".DAC";       // in a directory, for listings
constexpr const char* kFileAccessDirectoryExtension = ".ACL";  // folder of per-document files
constexpr const char* kNoBrowseMarkerName = "NoBrowse";

// Keywords of the file's lines (ASCII case ignored).
constexpr const char* kKeywordAllowUser = "Allow-user";
constexpr const char* kKeywordAllowGroup = "Allow-group";
constexpr const char* kKeywordRejectUser = "Reject-user";
constexpr const char* kKeywordRejectGroup = "Reject-group";
constexpr const char* kKeywordRedirectTo = "Redirect-to";

constexpr size_t kAccessPathCapacity = 260;       // an NT path
constexpr size_t kRedirectUrlCapacity = 1024;     // 1023 characters
constexpr size_t kRuleMethodCapacity = 20;        // 19 characters
constexpr size_t kRuleNameCapacity = 65;          // a realm name: 64 characters
constexpr size_t kRuleHostMaskCapacity = 64;      // 63 characters
constexpr size_t kAccessLineCapacity = 256;       // lines are read 255 characters at a time

// Three attempts a second apart cover the moment the editor rewrites a file.
constexpr int kAccessFileAttempts = 3;
constexpr unsigned kAccessFileRetryPauseMs = 1000;

struct AccessRule {
  AccessRule* next;
  bool allow;                             // Allow-..., false for Reject-...
  bool group;                             // ...-group: the name is a group
  char method[kRuleMethodCapacity];       // "GET", "HEAD", "POST" or "*"
  char name[kRuleNameCapacity];           // "*" any requester; empty the unauthenticated one
  char hostMask[kRuleHostMaskCapacity];   // "*" any host
  uint32_t lineNumber;                    // the file's line it was read from, from 1
};

struct AccessList {
  char filePath[kAccessPathCapacity];     // as given to LoadAccessList
  char redirectUrl[kRedirectUrlCapacity]; // empty without a Redirect-to line
  AccessRule* rules;                      // in file order
};

// Opens the access-control file (an NT path: relative to the current directory, or
// "X:\..."; the name is found exactly as the file system compares) and parses it. When it
// cannot be opened, waits retryPauseMs and tries again, three attempts in all. Returns a
// new list that the caller frees with FreeAccessList, or nullptr when the file could not
// be opened, could not be read, or memory ran out. Malformed lines are skipped silently.
[[nodiscard]] AccessList* LoadAccessList(const char* ntPath,
                                         unsigned retryPauseMs = kAccessFileRetryPauseMs);

// Frees the list and its rules (nullptr is allowed).
void FreeAccessList(AccessList* list);

// Parses the value of a rule line ("method, name, host mask", missing trailing fields are
// "*") into the rule's method, name and host mask, cut to their capacities. Returns false
// when the value is malformed; the rule's fields are then unspecified.
[[nodiscard]] bool ParseRuleValue(const char* value, AccessRule* rule);

// True when the mask is made only of digits, "." and "*" (the empty mask included).
[[nodiscard]] bool IsAddressMask(const char* mask);
// True when the dotted IPv4 address matches the address mask part by part ("*" any part).
// An IPv6 address (a text with ":") matches only the mask "*".
[[nodiscard]] bool MatchAddressMask(const char* mask, const char* address);
// True when the host name matches the name mask: "*", an exact name (ASCII case ignored),
// or "*.domain" for any host below that domain (not the domain itself).
[[nodiscard]] bool MatchNameMask(const char* mask, const char* hostName);

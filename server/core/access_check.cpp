// Access evaluation: the global, virtual-path and per-document lists consulted in that
// order, the first-match rule evaluation with its method, host and name tests, and the
// check for documents that do not exist.
#include "server/core/access_check.h"

#include <cstring>

#include "common/access_evaluation.h"
#include "common/access_list.h"
#include "common/realm.h"
#include "platform/files/files.h"
#include "platform/files/metadata_cache.h"
#include "platform/net/net.h"
#include "platform/text/text.h"
#include "server/core/client_name.h"
#include "server/core/connection.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"

namespace {

// A list path is a file path (260 characters) with "\$KORAX$.ACL\" and a name added; twice
// the file path's capacity holds every one of them uncut, and AcquireAccessList refuses
// the few that exceed what a list can record.
constexpr size_t kListPathCapacity = 2 * kAccessPathCapacity;

// What one request's evaluations share: the reverse lookup is made at most once, so a
// client whose address has no name costs one lookup, not one per name-mask rule.
struct EvaluationState {
  Connection* connection;
  bool nameLookupTried;
};

// A list's verdict, or the need of the client's name before it can give one.
enum class Verdict { Allow, Deny, NeedsClientName };

// Only a list that is certainly not there lets a request pass without it. A list whose
// attributes cannot be read for another reason (a permission, a link loop, an I/O error)
// may well exist: it goes on to be loaded, fails there, and the request is refused.
bool ListMayExist(const char* ntPath) {
  uint32_t attributes = 0;
  const uint32_t result = GetFileAttributesCached(ntPath, attributes);
  return result != kErrorFileNotFound && result != kErrorPathNotFound;
}

bool IsDottedAddress(const char* text) {
  uint32_t address = 0;
  return ParseDottedAddress(text, &address);
}

bool EndsWithBackslash(const char* text) {
  size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == '\\';
}

// Appends "\" unless the path is empty or already ends in one, then the file name.
bool AppendPathPart(char* path, size_t capacity, const char* name) {
  if (path[0] != '\0' && !EndsWithBackslash(path) && !TextAppend(path, capacity, "\\")) {
    return false;
  }
  return TextAppend(path, capacity, name);
}

// kAccessFileBaseName followed by an extension, as one name.
bool AppendAccessFileName(char* path, size_t capacity, const char* extension) {
  char name[32];
  TextAssign(name, kAccessFileBaseName);
  TextAppend(name, extension);
  return AppendPathPart(path, capacity, name);
}

// The connection as the shared evaluation sees it: the name is still to be looked up
// while it is empty, the lookup has not been tried and the address is a dotted one (or an
// IPv6 one that a trusted front relayed).
AccessRequester RequesterOf(const EvaluationState* state) {
  const Connection* connection = state->connection;
  AccessRequester requester{};
  requester.methodCode = connection->methodCode;
  requester.user = connection->authenticatedUser;
  requester.address = connection->clientAddressText;
  requester.hostName = connection->clientHostName;
  requester.aliases = connection->clientHostAliases;
  requester.realm = &gServerSettings.realm;
  requester.nameLookupPending = connection->clientHostName[0] == '\0' && !state->nameLookupTried &&
                                (IsDottedAddress(connection->clientAddressText) ||
                                 connection->clientIsIpv6);
  return requester;
}

// The first rule whose method, host and name match decides; no match denies.
Verdict EvaluateRules(const AccessList* list, const EvaluationState* state) {
  const AccessRequester requester = RequesterOf(state);
  switch (EvaluateAccessRules(list, &requester)) {
    case AccessVerdict::Allow: return Verdict::Allow;
    case AccessVerdict::Deny: return Verdict::Deny;
    case AccessVerdict::NeedsClientName: return Verdict::NeedsClientName;
  }
  return Verdict::Deny;
}

// The client's name, looked up once for the request. The lookup may block for as long as
// the name service takes, so it is made while no lock is held.
void ResolveClientNameOnce(EvaluationState* state) {
  state->nameLookupTried = true;
  ResolveClientName(state->connection);
}

// Evaluates the list at listPath, held in the cache. When a name-mask rule needs the
// client's name, the list is given back for the lookup and taken again afterwards.
// Returns kAccessUnreadable when the list cannot be had, else kAccessProceed (allowed)
// or kAccessDenied; a copy of an allowing list's redirection goes to redirect.
int EvaluateCachedList(const char* listPath, EvaluationState* state, char* redirect,
                       size_t redirectCapacity) {
  for (;;) {
    AccessList* list = AcquireAccessList(listPath);
    if (list == nullptr) return kAccessUnreadable;
    Verdict verdict = EvaluateRules(list, state);
    if (verdict == Verdict::Allow) TextAssign(redirect, redirectCapacity, list->redirectUrl);
    ReleaseAccessList();
    switch (verdict) {
      case Verdict::Allow: return kAccessProceed;
      case Verdict::Deny: return kAccessDenied;
      case Verdict::NeedsClientName: ResolveClientNameOnce(state); break;
    }
  }
}

// Steps 1 and 2: a global or virtual-path list that exists decides allow or deny; its
// redirection is never used.
int CheckGovernedBy(const char* listPath, EvaluationState* state) {
  if (!ListMayExist(listPath)) return kAccessProceed;
  char unusedRedirect[kRedirectUrlCapacity];
  return EvaluateCachedList(listPath, state, unusedRedirect, sizeof unusedRedirect);
}

int CheckVirtualPathList(EvaluationState* state) {
  const char* name = state->connection->virtualPathName;
  if (!gServerSettings.virtualPathsPresent || name[0] != '~') return kAccessProceed;
  const VirtualPathEntry* entry = FindVirtualPath(&gServerSettings, name);
  if (entry == nullptr) return kAccessProceed;
  char listPath[kListPathCapacity];
  TextAssign(listPath, entry->directory);
  // The table's directory is never empty in practice; an empty one means the data
  // directory, whose global list has been consulted already.
  if (listPath[0] != '\0' && !EndsWithBackslash(listPath)) TextAppend(listPath, "\\");
  if (!AppendAccessFileName(listPath, sizeof listPath, kVirtualPathAccessExtension)) {
    return kAccessUnreadable;
  }
  return CheckGovernedBy(listPath, state);
}

// The path of a document's own list: its directory's "$KORAX$.ACL" folder and the
// document's name inside it. Returns false when the folder does not exist (no list) or
// the path does not fit; *tooLong tells the two apart.
bool BuildDocumentListPath(const char* filePath, char* listPath, size_t capacity,
                           bool* tooLong) {
  *tooLong = false;
  const char* lastSeparator = std::strrchr(filePath, '\\');
  const char* documentName = lastSeparator != nullptr ? lastSeparator + 1 : filePath;
  size_t directoryLength = static_cast<size_t>(documentName - filePath);
  if (!TextAssignCounted(listPath, capacity, filePath, directoryLength) ||
      !AppendAccessFileName(listPath, capacity, kFileAccessDirectoryExtension)) {
    *tooLong = true;
    return false;
  }
  if (!ListMayExist(listPath)) return false;
  if (!TextAppend(listPath, capacity, "\\") || !TextAppend(listPath, capacity, documentName)) {
    *tooLong = true;
    return false;
  }
  return true;
}

int CheckOwnList(const char* filePath, EvaluationState* state) {
  char listPath[kListPathCapacity];
  bool tooLong = false;
  if (filePath[0] == '\0' || EndsWithBackslash(filePath)) {
    TextAssign(listPath, filePath);
    if (!AppendAccessFileName(listPath, sizeof listPath, kBrowseAccessExtension)) {
      return kAccessUnreadable;
    }
  } else if (!BuildDocumentListPath(filePath, listPath, sizeof listPath, &tooLong)) {
    return tooLong ? kAccessUnreadable : kAccessProceed;
  }
  if (!ListMayExist(listPath)) return kAccessProceed;

  char redirect[kRedirectUrlCapacity] = "";
  int answer = EvaluateCachedList(listPath, state, redirect, sizeof redirect);
  if (answer != kAccessProceed || redirect[0] == '\0') return answer;
  (void)SendRedirect(state->connection, redirect);
  return kAccessHandled;
}

}  // namespace

bool EvaluateAccessList(const AccessList* list, Connection* connection) {
  EvaluationState state{connection, false};
  Verdict verdict = EvaluateRules(list, &state);
  if (verdict == Verdict::NeedsClientName) {
    ResolveClientNameOnce(&state);
    verdict = EvaluateRules(list, &state);
  }
  return verdict == Verdict::Allow;
}

int CheckAccess(Connection* connection, const char* filePath) {
  EvaluationState state{connection, false};
  char globalPath[kListPathCapacity] = "";
  (void)AppendAccessFileName(globalPath, sizeof globalPath, kGlobalAccessExtension);
  int answer = CheckGovernedBy(globalPath, &state);
  if (answer != kAccessProceed) return answer;
  answer = CheckVirtualPathList(&state);
  if (answer != kAccessProceed) return answer;
  return CheckOwnList(filePath, &state);
}

int CheckMissingDocument(Connection* connection, const char* filePath) {
  // A trailing "\" is set aside so that "a.htm\" is judged by the list of "a.htm".
  char documentPath[kListPathCapacity];
  TextAssign(documentPath, filePath);
  size_t length = std::strlen(documentPath);
  if (length > 0 && documentPath[length - 1] == '\\') documentPath[length - 1] = '\0';

  char listPath[kListPathCapacity];
  bool tooLong = false;
  if (!BuildDocumentListPath(documentPath, listPath, sizeof listPath, &tooLong)) return 0;
  if (!ListMayExist(listPath)) return 0;

  EvaluationState state{connection, false};
  char redirect[kRedirectUrlCapacity] = "";
  int answer = EvaluateCachedList(listPath, &state, redirect, sizeof redirect);
  if (answer == kAccessUnreadable) return 0;
  if (answer == kAccessDenied) {
    (void)SendAuthChallenge(connection, kChallengeRealm);
    return 1;
  }
  if (redirect[0] == '\0') return 0;
  (void)SendRedirect(connection, redirect);
  return 1;
}

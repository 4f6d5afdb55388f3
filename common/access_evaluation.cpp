// The first-match evaluation of one access-control list: method, then host (an address
// mask against the address, a name mask against the name and its aliases), then the name
// (a group's members from the realm, or a user name, "*" for anyone).
#include "common/access_evaluation.h"

#include <cstring>

#include "common/access_list.h"
#include "common/realm.h"
#include "platform/text/text.h"

namespace {

// Each rule is dropped at its first failed test, so the realm is asked about a group only once
// method and host have matched. Nothing is kept between calls: after NeedsClientName the caller
// starts again from the first rule.
constexpr const char* kAnyMethod = "*";
constexpr const char* kAnyName = "*";

// "*" is compared as text first, because its method code would be kAccessMethodOther and match
// neither GET, HEAD nor POST.
bool MethodMatches(const AccessRule* rule, const AccessRequester* requester) {
  return std::strcmp(rule->method, kAnyMethod) == 0 ||
         AccessMethodCode(rule->method) == requester->methodCode;
}

bool NameMaskMatches(const char* mask, const AccessRequester* requester) {
  if (requester->hostName == nullptr || requester->hostName[0] == '\0') return false;
  if (MatchNameMask(mask, requester->hostName)) return true;
  if (requester->aliases == nullptr) return false;
  for (const char* const* alias = requester->aliases; *alias != nullptr; ++alias) {
    if (MatchNameMask(mask, *alias)) return true;
  }
  return false;
}

// A missing user counts as "", which an empty rule name matches. For a group rule "*" has no
// special meaning here.
bool NameMatches(const AccessRule* rule, const AccessRequester* requester) {
  const char* user = requester->user != nullptr ? requester->user : "";
  if (rule->group) return IsGroupMember(requester->realm, user, rule->name);
  return std::strcmp(rule->name, kAnyName) == 0 || EqualsNoCase(rule->name, user);
}

}  // namespace

int32_t AccessMethodCode(const char* methodText) {
  if (methodText == nullptr) return kAccessMethodOther;
  if (EqualsNoCase(methodText, "GET")) return kAccessMethodGet;
  if (EqualsNoCase(methodText, "HEAD")) return kAccessMethodHead;
  if (EqualsNoCase(methodText, "POST")) return kAccessMethodPost;
  return kAccessMethodOther;
}

AccessVerdict EvaluateAccessRules(const AccessList* list, const AccessRequester* requester,
                                  const AccessRule** decidingRule) {
  if (decidingRule != nullptr) *decidingRule = nullptr;
  for (const AccessRule* rule = list->rules; rule != nullptr; rule = rule->next) {
    if (!MethodMatches(rule, requester)) continue;
    if (IsAddressMask(rule->hostMask)) {
      if (!MatchAddressMask(rule->hostMask, requester->address)) continue;
    } else {
      if (requester->nameLookupPending) return AccessVerdict::NeedsClientName;
      if (!NameMaskMatches(rule->hostMask, requester)) continue;
    }
    if (NameMatches(rule, requester)) {
      if (decidingRule != nullptr) *decidingRule = rule;
      return rule->allow ? AccessVerdict::Allow : AccessVerdict::Deny;
    }
  }
  return AccessVerdict::Deny;
}

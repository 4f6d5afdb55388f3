// How one access-control list decides a requester: the first rule whose method, host and
// name match gives allow or reject, and a list without a matching rule denies. The server
// and the editor's tester both decide through this one function.
#pragma once

#include <cstddef>
#include <cstdint>

struct AccessList;
struct AccessRule;
struct RealmDatabase;

// The method codes rules are compared by: a rule's method text and the request's method
// both become one of these (names without regard to case).
constexpr int32_t kAccessMethodOther = 0;
constexpr int32_t kAccessMethodGet = 1;
constexpr int32_t kAccessMethodHead = 2;
constexpr int32_t kAccessMethodPost = 3;

// The method code of a method text ("GET", "HEAD", "POST", ASCII case ignored);
// kAccessMethodOther for any other text and for nullptr.
[[nodiscard]] int32_t AccessMethodCode(const char* methodText);

// Who asks: what a rule is matched against.
struct AccessRequester {
  int32_t methodCode;              // kAccessMethod...
  const char* user;                // the authenticated user; "" when none
  const char* address;             // the client's dotted address
  const char* hostName;            // its name; "" while unknown
  const char* const* aliases;      // its other names, ended by nullptr (nullptr: none)
  const RealmDatabase* realm;      // for group rules
  // True while the name is unknown but could still be looked up: a name-mask rule then
  // cannot be decided and the evaluation asks for the name. False: a name-mask rule
  // matches only a known name (an unknown name matches none).
  bool nameLookupPending;
};

enum class AccessVerdict { Allow, Deny, NeedsClientName };

// The list's verdict for the requester. NeedsClientName is returned only while
// nameLookupPending is set: the caller looks the name up (without holding any lock),
// fills hostName and aliases, clears the flag and asks again. *decidingRule (when given)
// gets the rule that decided, or nullptr when no rule matched (the list then denies).
[[nodiscard]] AccessVerdict EvaluateAccessRules(const AccessList* list,
                                                const AccessRequester* requester,
                                                const AccessRule** decidingRule = nullptr);

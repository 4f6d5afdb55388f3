// The rule language of access-control files: the value of a rule line split into method,
// name and host mask, and the two kinds of host mask (dotted address, host name) that
// access control and the proxy's client lists match requesters against.
#include "common/access_list.h"

#include <cstring>

#include "platform/text/text.h"

namespace {

constexpr const char* kAnyField = "*";
constexpr size_t kAddressPartCapacity = 4;   // an address part: up to three digits

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsField(char c) { return c == '\0' || IsBlank(c) || c == ','; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// The field that starts at p, up to the next blank, comma or the end.
const char* FieldEnd(const char* p) {
  while (!EndsField(*p)) ++p;
  return p;
}

// One part of a dotted text: up to three characters before the next "." or the end.
const char* TakeAddressPart(const char* p, char (&part)[kAddressPartCapacity]) {
  size_t length = 0;
  while (length < kAddressPartCapacity - 1 && p[length] != '\0' && p[length] != '.') ++length;
  TextAssignCounted(part, sizeof part, p, length);
  p += length;
  return *p == '.' ? p + 1 : p;
}

}  // namespace

bool ParseRuleValue(const char* value, AccessRule* rule) {
  const char* p = value;
  const char* methodEnd = FieldEnd(p);
  TextAssignCounted(rule->method, sizeof rule->method, p, static_cast<size_t>(methodEnd - p));
  TextAssign(rule->name, kAnyField);
  TextAssign(rule->hostMask, kAnyField);
  p = SkipBlanks(methodEnd);
  if (*p == '\0') return true;
  if (*p != ',') return false;   // method and name apart without a comma

  p = SkipBlanks(p + 1);
  if (*p == '\0') return true;
  if (*p == ',') {
    rule->name[0] = '\0';        // two commas: the unauthenticated requester
    ++p;
  } else {
    const char* nameEnd = FieldEnd(p);
    TextAssignCounted(rule->name, sizeof rule->name, p, static_cast<size_t>(nameEnd - p));
    p = SkipBlanks(nameEnd);
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }

  p = SkipBlanks(p);
  if (*p == '\0' || *p == ',') return true;
  // Whatever follows the host mask is a comment.
  TextAssignCounted(rule->hostMask, sizeof rule->hostMask, p,
                    static_cast<size_t>(FieldEnd(p) - p));
  return true;
}

bool IsAddressMask(const char* mask) {
  for (const char* c = mask; *c != '\0'; ++c)
    if (!(*c >= '0' && *c <= '9') && *c != '.' && *c != '*') return false;
  return true;
}

bool MatchAddressMask(const char* mask, const char* address) {
  if (strcmp(mask, kAnyField) == 0) return true;
  // Dotted parts say nothing about an IPv6 address (one a front relays), whatever its
  // text would make of them.
  if (strchr(address, ':') != nullptr) return false;
  for (int part = 0; part < 4; ++part) {
    char maskPart[kAddressPartCapacity];
    char addressPart[kAddressPartCapacity];
    mask = TakeAddressPart(mask, maskPart);
    address = TakeAddressPart(address, addressPart);
    // Parts compare as text, so "010" is not "10".
    if (strcmp(maskPart, kAnyField) != 0 && strcmp(maskPart, addressPart) != 0) return false;
  }
  return true;
}

bool MatchNameMask(const char* mask, const char* hostName) {
  if (strcmp(mask, kAnyField) == 0) return true;
  if (mask[0] != '*') return EqualsNoCase(mask, hostName);
  // "*." and a domain: some host below the domain, at least one label deep.
  const char* domain = mask[1] != '\0' ? mask + 2 : mask + 1;
  for (const char* rest = strchr(hostName, '.'); rest != nullptr; rest = strchr(rest, '.')) {
    ++rest;
    if (EqualsNoCase(rest, domain)) return true;
  }
  return false;
}

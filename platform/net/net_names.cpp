// Names and addresses: dotted text, this computer's host name, resolution by name and by
// address through the system's resolver, and the computer's own IPv4 addresses.
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

#include "platform/text/text.h"
#include "platform/text/text_builder.h"

namespace {

// The resolver's scratch space for one answer; grown on ERANGE up to the largest answer
// a DNS message can carry, many times over.
constexpr size_t kResolverBufferStart = 8192;
constexpr size_t kResolverBufferLimit = 1024 * 1024;

uint32_t Fail(uint32_t code) {
  SetLastSocketError(code);
  return code;
}

// Calls a gethostby*_r lookup, growing its scratch buffer while it asks for more.
// Returns 0 with *entry set (pointing into `scratch`), or the Winsock error.
template <typename Lookup>
uint32_t RunHostLookup(Lookup lookup, std::vector<char>& scratch, hostent* entry) {
  scratch.resize(kResolverBufferStart);
  for (;;) {
    hostent* result = nullptr;
    int resolverError = 0;
    int status = lookup(entry, scratch.data(), scratch.size(), &result, &resolverError);
    if (status == ERANGE && scratch.size() < kResolverBufferLimit) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (status == 0 && result != nullptr) return 0;
    if (status != 0 && status != ERANGE && resolverError == 0)
      return Fail(SocketErrorFromErrno(status));
    return Fail(SocketErrorFromResolver(resolverError == 0 ? HOST_NOT_FOUND : resolverError,
                                        false));
  }
}

// Addresses of the interfaces that are up, in the order the system lists them; loopback
// ones are taken only when nothing else is there.
uint32_t CollectInterfaceAddresses(uint32_t* addresses, size_t capacity, size_t* count) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Fail(ErrorFromErrno(errno));
  for (bool takeLoopback : {false, true}) {
    for (ifaddrs* entry = list; entry != nullptr && *count < capacity;
         entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      if ((entry->ifa_flags & IFF_UP) == 0) continue;
      if (((entry->ifa_flags & IFF_LOOPBACK) != 0) != takeLoopback) continue;
      addresses[(*count)++] = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
    }
    if (*count > 0) break;
  }
  freeifaddrs(list);
  return 0;
}

}  // namespace

const char* FormatDottedAddress(uint32_t address, char* buffer, size_t capacity) {
  // Every connection formats two addresses: written digit by digit, not through printf.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  TextBuilder builder = StartText(buffer, capacity);
  for (int index = 0; index < 4; ++index) {
    if (index > 0) BuildAppendCharacter(builder, '.');
    BuildAppendUnsigned(builder, bytes[index]);
  }
  return buffer;
}

bool ParseDottedAddress(const char* text, uint32_t* address) {
  in_addr parsed{};
  if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

const char* FormatIpv6Address(const uint8_t* address, char* buffer, size_t capacity) {
  char text[kIpv6TextCapacity] = "";
  if (inet_ntop(AF_INET6, address, text, sizeof text) == nullptr) text[0] = '\0';
  TextAssign(buffer, capacity, text);
  return buffer;
}

bool ParseIpv6Address(const char* text, uint8_t* address) {
  in6_addr parsed{};
  if (text == nullptr || inet_pton(AF_INET6, text, &parsed) != 1) return false;
  std::memcpy(address, &parsed, kIpv6AddressLength);
  return true;
}

uint32_t GetLocalHostName(char* buffer, size_t capacity) {
  char name[kHostNameCapacity] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    if (capacity > 0) buffer[0] = '\0';
    return Fail(SocketErrorFromErrno(errno));
  }
  if (!TextAssign(buffer, capacity, name)) {
    if (capacity > 0) buffer[0] = '\0';
    return Fail(kWsaFault);
  }
  return 0;
}

uint32_t ResolveHostAddresses(const char* name, uint32_t* addresses, size_t capacity,
                              size_t* count) {
  *count = 0;
  if (name == nullptr) return Fail(kWsaFault);
  // gethostbyname keeps the answer's order; getaddrinfo would sort it by its own rules.
  std::vector<char> scratch;
  hostent entry{};
  uint32_t failure = RunHostLookup(
      [name](hostent* into, char* buffer, size_t size, hostent** result, int* error) {
        return gethostbyname2_r(name, AF_INET, into, buffer, size, result, error);
      },
      scratch, &entry);
  if (failure != 0) return failure;
  if (entry.h_addrtype != AF_INET || entry.h_length != 4) return Fail(kWsaNoData);
  for (char** item = entry.h_addr_list; *item != nullptr && *count < capacity; ++item) {
    in_addr value{};
    static_assert(sizeof value == 4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(*item);
    auto* target = reinterpret_cast<unsigned char*>(&value);
    for (int index = 0; index < 4; ++index) target[index] = bytes[index];
    addresses[(*count)++] = value.s_addr;
  }
  if (*count == 0 && capacity > 0) return Fail(kWsaNoData);
  return 0;
}

namespace {

// The reverse lookup of an address of either family (`key` is its in_addr or in6_addr).
uint32_t LookupNamesOf(const void* key, socklen_t keyLength, int family, HostNames* names) {
  names->officialName[0] = '\0';
  names->aliasCount = 0;
  std::vector<char> scratch;
  hostent entry{};
  uint32_t failure = RunHostLookup(
      [=](hostent* into, char* buffer, size_t size, hostent** result, int* error) {
        return gethostbyaddr_r(key, keyLength, family, into, buffer, size, result, error);
      },
      scratch, &entry);
  if (failure != 0) return failure;
  TextAssign(names->officialName, entry.h_name ? entry.h_name : "");
  for (char** alias = entry.h_aliases; alias && *alias && names->aliasCount < kHostAliasLimit;
       ++alias)
    TextAssign(names->aliases[names->aliasCount++], *alias);
  return 0;
}

}  // namespace

uint32_t LookupAddressNames(uint32_t address, HostNames* names) {
  in_addr key{};
  key.s_addr = address;
  return LookupNamesOf(&key, sizeof key, AF_INET, names);
}

uint32_t LookupIpv6AddressNames(const uint8_t* address, HostNames* names) {
  in6_addr key{};
  std::memcpy(&key, address, kIpv6AddressLength);
  return LookupNamesOf(&key, sizeof key, AF_INET6, names);
}

uint32_t LookupOwnAddresses(uint32_t* addresses, size_t capacity, size_t* count) {
  *count = 0;
  char hostName[kHostNameCapacity];
  if (GetLocalHostName(hostName, sizeof hostName) == 0 &&
      ResolveHostAddresses(hostName, addresses, capacity, count) == 0 && *count > 0)
    return 0;
  // A host whose name the name service does not know must still find its addresses.
  *count = 0;
  return CollectInterfaceAddresses(addresses, capacity, count);
}

// The reverse lookup of a connection's client address into its name and aliases.
#include "server/core/client_name.h"

#include <cstring>
#include <new>

#include "platform/net/net.h"
#include "platform/text/text.h"
#include "server/core/connection.h"

namespace {

uint32_t LookupClientNames(const Connection* connection, HostNames* names) {
  // An IPv6 client's clientAddress holds address 0, so the IPv4 lookup below could not find its
  // name.
  if (connection->clientIsIpv6) return LookupIpv6AddressNames(connection->clientIpv6Address, names);
  return LookupAddressNames(connection->clientAddress.address, names);
}

}  // namespace

void ResolveClientName(Connection* connection) {
  // A stored name ends the call before the loop below could overwrite, and so leak, alias texts
  // the connection already owns.
  if (connection->clientHostName[0] != '\0') return;
  // The answer is about 16 KiB: too much for a connection thread's stack.
  HostNames* names = new (std::nothrow) HostNames;
  if (names == nullptr) return;
  if (LookupClientNames(connection, names) == 0) {
    TextAssign(connection->clientHostName, names->officialName);
    size_t kept = 0;
    // With 64 slots the loop stops at kept = 63, so slots 0 to 62 hold aliases and slot 63 stays
    // free for the null end.
    for (size_t i = 0; i < names->aliasCount && kept + 1 < kHostAliasSlots; ++i) {
      const size_t capacity = std::strlen(names->aliases[i]) + 1;
      char* alias = new (std::nothrow) char[capacity];
      // Short memory costs only the remaining aliases: those already stored stay, and the null
      // still goes in after them.
      if (alias == nullptr) break;
      TextAssign(alias, capacity, names->aliases[i]);
      connection->clientHostAliases[kept++] = alias;
    }
    connection->clientHostAliases[kept] = nullptr;
  }
  delete names;
}

void LookupClientNameOnce(const Connection* connection, char* name, size_t capacity) {
  // Copying first also leaves "" in name when nothing is known yet, which is the result if the
  // allocation or lookup below fails.
  TextAssign(name, capacity, connection->clientHostName);
  if (name[0] != '\0') return;
  HostNames* names = new (std::nothrow) HostNames;
  if (names == nullptr) return;
  if (LookupClientNames(connection, names) == 0)
    TextAssign(name, capacity, names->officialName);
  delete names;
}

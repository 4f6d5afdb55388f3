// Allocation and release of the per-connection record and the blocks it owns.
#include "server/core/connection.h"

#include <cstdlib>
#include <new>

Connection* AllocateConnection() {
  Connection* connection = new (std::nothrow) Connection{};
  if (connection == nullptr) return nullptr;
  // Zero would not mean "none" in these three fields: it could be a real descriptor or a real
  // count of no bytes.
  connection->socket = kClosedSocket;
  connection->bytesSent = kNoByteCount;
  connection->cacheFile = kNoCacheFile;
  return connection;
}

void FreeConnection(Connection* connection) {
  if (connection == nullptr) return;
  delete connection->headerBlock;
  // Visits every slot without looking for the closing null, since delete[] ignores null pointers.
  for (char*& alias : connection->clientHostAliases) {
    delete[] alias;
    alias = nullptr;
  }
  delete[] connection->cacheFilePath;
  delete connection;
}

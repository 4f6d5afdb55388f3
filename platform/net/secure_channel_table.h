// Inside the net library: the table that finds a socket's secure channel by its descriptor,
// and the channel's side of the send, receive, shutdown and close calls of net.h. A socket
// without a channel costs those calls one load of its slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"
#include "platform/net/net.h"

struct SecureChannel;
typedef struct ssl_st SSL;

// One slot per descriptor, made by StartSecureChannels; null until then. The count is
// written before the slots are published and never changes after.
extern std::atomic<std::atomic<SecureChannel*>*> gSecureChannelSlots;
extern size_t gSecureChannelSlotCount;

// The socket's channel, or nullptr for a plain socket.
inline SecureChannel* FindSecureChannel(SocketHandle socket) {
  std::atomic<SecureChannel*>* slots = gSecureChannelSlots.load(std::memory_order_acquire);
  if (slots == nullptr || socket < 0 || static_cast<size_t>(socket) >= gSecureChannelSlotCount)
    return nullptr;
  return slots[socket].load(std::memory_order_acquire);
}

// The channel's forms of SendSocket, SendFileRange, ReceiveSocket and ShutdownSending,
// with the same results (and the thread's last socket error set on failure).
[[nodiscard]] uint32_t SecureSend(SecureChannel* channel, const void* data, size_t length,
                                  size_t* sent);
[[nodiscard]] uint32_t SecureSendFile(SecureChannel* channel, const File& file,
                                      uint64_t offset, size_t length, size_t* sent);
[[nodiscard]] uint32_t SecureReceive(SecureChannel* channel, void* buffer, size_t capacity,
                                     bool peek, size_t* received);
// Sends the close alert (the peer can tell the end of data from a cut), then the end.
uint32_t SecureShutdownSending(SecureChannel* channel, SocketHandle socket);

// Takes the socket's channel out of its slot and frees it, before the descriptor closes
// (and may be given to another socket). Nothing for a plain socket.
void DropSecureChannel(SocketHandle socket);

// A new server session over the loaded certificate and key, or nullptr when none is
// loaded (or memory is short). Sessions hold the pair they began with.
[[nodiscard]] SSL* NewServerSession();

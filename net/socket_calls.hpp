#pragma once
// The handful of socket calls where Winsock and POSIX differ; net/win and net/linux implement
// them. Internal to net/: the portable code above keeps the algorithms in one place.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/udp_socket.hpp"

namespace ov::sys {

using Handle = uintptr_t;
constexpr Handle kNoHandle = ~Handle{0};

enum class SendResult { sent, wouldBlock, failed };

void startLibrary();
Handle openUdp();  // kNoHandle on failure
// Non-blocking, no connection-reset reports, socket buffers enlarged; results not examined.
void configure(Handle h, int bufferBytes);
bool bindTo(Handle h, const Endpoint& local);  // address 0: all interfaces
uint16_t boundPort(Handle h);                  // 0 if the system does not say
void closeHandle(Handle h);
SendResult sendOnce(Handle h, const Endpoint& to, const uint8_t* data, size_t size);
// Sends from the front of the batch until one is not sent; returns how many were, and in
// `stop` why the next one was not (only meaningful when fewer than all were sent).
// segment: whether equal datagrams to one destination may leave as one segmented send (Linux
// UDP GSO); cleared for good the first time the system refuses to segment.
size_t sendMany(Handle h, std::span<const OutgoingDatagram> batch, std::atomic<bool>& segment,
                SendResult& stop);
bool allowPortSharing(Handle h);  // false where the platform cannot
bool allowCoalescing(Handle h);   // false where the platform cannot
bool waitReadable(Handle h, int timeoutMs);
size_t receive(Handle h, std::span<DatagramSlot> slots);
size_t receiveBatchLimit();

}  // namespace ov::sys

#pragma once
// The handful of socket calls where Winsock and POSIX differ; net/win and net/linux implement
// them. Internal to net/: the portable code above keeps the algorithms in one place.

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/udp_socket.hpp"

namespace ov::sys {

using Handle = uintptr_t;
constexpr Handle kNoHandle = ~Handle{0};

// segmentingRefused: the system cannot cut a batch into datagrams for us (no UDP GSO on this
// kernel or device); the same datagrams go again one by one.
enum class SendResult { sent, wouldBlock, failed, segmentingRefused };

// How far one sendMany call got: count datagrams went; then it stopped for stop (sent: the
// system took fewer than offered, ask again). failed refuses the next `refused` datagrams.
struct BatchSent {
    size_t count = 0;
    SendResult stop = SendResult::sent;
    size_t refused = 0;
};

void startLibrary();
Handle openUdp();  // kNoHandle on failure
// Non-blocking, no connection-reset reports, socket buffers enlarged, received datagrams
// coalesced where the kernel can (UDP GRO); results not examined.
void configure(Handle h, int bufferBytes);
bool bindTo(Handle h, const Endpoint& local);  // address 0: all interfaces
uint16_t boundPort(Handle h);                  // 0 if the system does not say
void closeHandle(Handle h);
SendResult sendOnce(Handle h, const Endpoint& to, const uint8_t* data, size_t size);
// The leading datagrams of a batch (sizes[i] bytes each, end to end from data) to one
// destination, in order, with as few system calls as the platform allows; segment: let the
// kernel cut runs of equal-sized datagrams (UDP GSO).
BatchSent sendMany(Handle h, const Endpoint& to, const uint8_t* data,
                   std::span<const uint32_t> sizes, bool segment);
bool waitReadable(Handle h, int timeoutMs);
size_t receive(Handle h, std::span<DatagramSlot> slots);
size_t receiveBatchLimit();

}  // namespace ov::sys

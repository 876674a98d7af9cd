#pragma once
// One non-blocking IPv4 UDP socket, bound on all interfaces or one address: the socket of an
// event loop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/endpoint.hpp"

namespace ov {

constexpr size_t kReceiveBufferSize = 65536;         // every IPv4 UDP payload (at most 65,507) fits
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;  // SO_RCVBUF/SO_SNDBUF: video bursts fit
constexpr int kSendAttempts = 50;                    // would-block retries before giving up
constexpr int kSendRetryMicros = 200;                // pause between those attempts

// Starts the platform's socket library once per process (Winsock 2.2); any thread.
void ensureSocketLibrary();

// One receive buffer of kReceiveBufferSize bytes and what the last receive put in it: one
// datagram or, where the kernel coalesces (Linux UDP GRO), several from one sender laid end
// to end, each segmentSize bytes but the last, which may be shorter.
struct DatagramSlot {
    uint8_t* data = nullptr;
    size_t size = 0;
    Endpoint from;
    size_t segmentSize = 0;  // 0: the slot holds one datagram
    bool truncated = false;  // the last datagram did not fit the buffer: it is cut short
};

// Calls deliver(bytes) for every whole datagram in a received slot, in order; a cut-short
// last one is dropped on its own. Returns how many it delivered.
template <class Deliver>
size_t forEachDatagram(const DatagramSlot& slot, Deliver&& deliver) {
    const size_t step = slot.segmentSize == 0 ? slot.size : slot.segmentSize;
    if (step == 0) {  // an empty datagram is still one
        if (!slot.truncated) {
            deliver(std::span<const uint8_t>(slot.data, 0));
        }
        return slot.truncated ? 0 : 1;
    }
    size_t delivered = 0;
    for (size_t at = 0; at < slot.size; at += step) {
        const size_t length = slot.size - at < step ? slot.size - at : step;
        if (slot.truncated && at + length == slot.size) {
            break;
        }
        deliver(std::span<const uint8_t>(slot.data + at, length));
        ++delivered;
    }
    return delivered;
}

// One datagram to send in a batch; the bytes stay the caller's.
struct OutgoingDatagram {
    Endpoint to;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Whether a socket may share its port with other sockets of this process, each taking a part
// of the datagrams (Linux SO_REUSEPORT: one loop per thread on one port).
enum class PortSharing { exclusive, shared };

// Owner thread: open, close. Any thread: sendTo, port. One thread at a time (the loop
// thread): waitReadable, receive.
class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Creates the socket, bound to 0.0.0.0:port (0: any free port); returns the bound port.
    // Throws std::runtime_error "socket() failed" or "UDP port <port> is in use".
    uint16_t open(uint16_t port);
    // Same, bound to one local address (0: all interfaces). A failure with a non-zero address
    // throws "cannot bind UDP socket to <address>:<port>".
    uint16_t open(const Endpoint& local);
    // Same, with SO_REUSEPORT when shared. Throws "port sharing is not supported" where the
    // platform has none (Windows).
    uint16_t open(const Endpoint& local, PortSharing sharing);
    // Hands one datagram to the system; false if it refused (never queued here).
    bool sendTo(const Endpoint& to, const uint8_t* data, size_t size) const;
    bool sendTo(const Endpoint& to, std::span<const uint8_t> bytes) const {
        return sendTo(to, bytes.data(), bytes.size());
    }
    // Hands the datagrams to the system in as few calls as the platform allows (sendmmsg on
    // Linux), retrying would-block like sendTo; one the system refuses is skipped, not the
    // rest. Returns how many were handed over.
    size_t sendBatch(std::span<const OutgoingDatagram> datagrams) const;
    void close();

    // Lets the kernel hand over several datagrams of one sender in one slot (Linux UDP GRO),
    // for a receiver that splits every slot with forEachDatagram; false where the platform
    // has no such thing, which changes nothing else.
    bool coalesceReceives() const;

    bool isOpen() const;
    uint16_t port() const { return port_; }

    // Waits up to timeoutMs (0: just looks) for a datagram; true if one is waiting.
    bool waitReadable(int timeoutMs) const;
    // Receives waiting datagrams into the slots, in arrival order; returns how many. Fewer
    // than slots.size() means nothing more was waiting or the receive failed.
    size_t receive(std::span<DatagramSlot> slots) const;
    // How many slots one receive call fills at most on this platform.
    static size_t receiveBatchLimit();

  private:
    uintptr_t handle_ = ~uintptr_t{0};  // SOCKET on Windows, file descriptor elsewhere
    uint16_t port_ = 0;
    // Cleared for good the first time the system refuses to segment a batch.
    mutable std::atomic<bool> segment_{true};
};

}  // namespace ov

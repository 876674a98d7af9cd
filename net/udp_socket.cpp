#include "net/udp_socket.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/endpoint_text.hpp"
#include "net/socket_calls.hpp"

namespace ov {

void ensureSocketLibrary() {
    sys::startLibrary();
}

UdpSocket::~UdpSocket() {
    close();
}

uint16_t UdpSocket::open(uint16_t port) {
    return open(Endpoint{0, port});
}

uint16_t UdpSocket::open(const Endpoint& local) {
    close();
    const uint16_t port = local.port;
    sys::startLibrary();
    sys::Handle h = sys::openUdp();
    if (h == sys::kNoHandle) {
        throw std::runtime_error("socket() failed");
    }
    sys::configure(h, kSocketBufferBytes);
    if (!sys::bindTo(h, local)) {
        sys::closeHandle(h);
        if (local.address != 0) {
            // Not only "in use": the address may not belong to this machine.
            throw std::runtime_error("cannot bind UDP socket to " + formatEndpoint(local));
        }
        throw std::runtime_error("UDP port " + std::to_string(port) + " is in use");
    }
    uint16_t bound = sys::boundPort(h);
    handle_ = h;
    port_ = bound != 0 ? bound : port;
    return port_;
}

bool UdpSocket::sendTo(const Endpoint& to, const uint8_t* data, size_t size) const {
    if (!isOpen()) {
        return false;
    }
    for (int attempt = 1;; ++attempt) {
        switch (sys::sendOnce(handle_, to, data, size)) {
            case sys::SendResult::sent:
                return true;
            case sys::SendResult::failed:
            case sys::SendResult::segmentingRefused:  // a single datagram is never segmented
                return false;
            case sys::SendResult::wouldBlock:
                break;
        }
        if (attempt == kSendAttempts) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kSendRetryMicros));
    }
}

size_t UdpSocket::sendBatch(const Endpoint& to, std::span<const uint8_t> bytes,
                            std::span<const uint32_t> sizes) const {
    if (!isOpen()) {
        return 0;
    }
    size_t done = 0;    // datagrams dealt with: sent or refused
    size_t offset = 0;  // where datagram `done` starts in bytes
    size_t sent = 0;
    const auto skip = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            offset += sizes[done++];
        }
    };
    int attempt = 0;
    while (done < sizes.size()) {
        const sys::BatchSent r =
            sys::sendMany(handle_, to, bytes.data() + offset, sizes.subspan(done), segment_.load());
        skip(r.count);
        sent += r.count;
        if (r.count > 0) {
            attempt = 0;
        }
        switch (r.stop) {
            case sys::SendResult::sent:
                break;
            case sys::SendResult::segmentingRefused:
                segment_.store(false);
                break;
            case sys::SendResult::failed:
                skip(r.refused);  // only these; the rest of the batch still goes
                break;
            case sys::SendResult::wouldBlock:
                if (++attempt == kSendAttempts) {
                    return sent;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(kSendRetryMicros));
                break;
        }
    }
    return sent;
}

void UdpSocket::close() {
    if (isOpen()) {
        sys::closeHandle(handle_);
        handle_ = sys::kNoHandle;
    }
}

bool UdpSocket::isOpen() const {
    return handle_ != sys::kNoHandle;
}

bool UdpSocket::waitReadable(int timeoutMs) const {
    return isOpen() && sys::waitReadable(handle_, timeoutMs);
}

size_t UdpSocket::receive(std::span<DatagramSlot> slots) const {
    return isOpen() && !slots.empty() ? sys::receive(handle_, slots) : 0;
}

size_t UdpSocket::receiveBatchLimit() {
    return sys::receiveBatchLimit();
}

}  // namespace ov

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
    return open(local, PortSharing::exclusive);
}

uint16_t UdpSocket::open(const Endpoint& local, PortSharing sharing) {
    close();
    const uint16_t port = local.port;
    sys::startLibrary();
    sys::Handle h = sys::openUdp();
    if (h == sys::kNoHandle) {
        throw std::runtime_error("socket() failed");
    }
    sys::configure(h, kSocketBufferBytes);
    if (sharing == PortSharing::shared && !sys::allowPortSharing(h)) {
        sys::closeHandle(h);
        throw std::runtime_error("port sharing is not supported");
    }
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

size_t UdpSocket::sendBatch(std::span<const OutgoingDatagram> datagrams) const {
    if (!isOpen()) {
        return 0;
    }
    size_t sent = 0;
    int attempts = 0;
    while (!datagrams.empty()) {
        sys::SendResult stop = sys::SendResult::sent;
        const size_t n = sys::sendMany(handle_, datagrams, segment_, stop);
        sent += n;
        datagrams = datagrams.subspan(n);
        if (datagrams.empty()) {
            break;
        }
        if (n > 0) {
            attempts = 0;
        }
        if (stop == sys::SendResult::failed || ++attempts == kSendAttempts) {
            datagrams = datagrams.subspan(1);  // this one only; the rest still go
            attempts = 0;
        } else if (stop == sys::SendResult::wouldBlock && n == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(kSendRetryMicros));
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

bool UdpSocket::coalesceReceives() const {
    return isOpen() && sys::allowCoalescing(handle_);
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

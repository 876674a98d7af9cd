// POSIX half of the UDP socket, with Linux's recvmmsg for receive batches.

#include "net/sockaddr.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "net/socket_calls.hpp"

namespace ov::sys {

namespace {
// Datagrams per recvmmsg call; the loop's batch limit still counts single datagrams.
constexpr size_t kMmsgBatch = 64;
int fd(Handle h) {
    return static_cast<int>(h);
}
}  // namespace

void startLibrary() {}

Handle openUdp() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return s < 0 ? kNoHandle : static_cast<Handle>(s);
}

void configure(Handle h, int bufferBytes) {
    int flags = fcntl(fd(h), F_GETFL, 0);
    fcntl(fd(h), F_SETFL, flags | O_NONBLOCK);
    // Connection-refused reports are ignored in receive() instead of being switched off here.
    setsockopt(fd(h), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(fd(h), SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
}

bool bindTo(Handle h, const Endpoint& local) {
    sockaddr_in sa = toSockaddr(local);
    return ::bind(fd(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

uint16_t boundPort(Handle h) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return 0;
    }
    return ntohs(sa.sin_port);
}

void closeHandle(Handle h) {
    ::close(fd(h));
}

SendResult sendOnce(Handle h, const Endpoint& to, const uint8_t* data, size_t size) {
    sockaddr_in sa = toSockaddr(to);
    ssize_t n = ::sendto(fd(h), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                         sizeof sa);
    if (n >= 0) {
        return SendResult::sent;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? SendResult::wouldBlock
                                                                     : SendResult::failed;
}

size_t sendMany(Handle h, std::span<const OutgoingDatagram> batch, SendResult& stop) {
    const size_t count = batch.size() < kMmsgBatch ? batch.size() : kMmsgBatch;
    std::array<mmsghdr, kMmsgBatch> msgs;
    std::array<iovec, kMmsgBatch> iov;
    std::array<sockaddr_in, kMmsgBatch> to;
    for (size_t i = 0; i < count; ++i) {
        to[i] = toSockaddr(batch[i].to);
        iov[i] = iovec{const_cast<uint8_t*>(batch[i].data), batch[i].size};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &to[i];
        msgs[i].msg_hdr.msg_namelen = sizeof to[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::sendmmsg(fd(h), msgs.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
    if (n >= 0) {
        // sendmmsg reports an error only when the first one fails; a short count means the
        // next one would block or failed, which the caller learns by sending it again.
        stop = SendResult::wouldBlock;
        return static_cast<size_t>(n);
    }
    stop = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? SendResult::wouldBlock
                                                                     : SendResult::failed;
    return 0;
}

bool allowPortSharing(Handle h) {
    const int on = 1;
    return setsockopt(fd(h), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

bool waitReadable(Handle h, int timeoutMs) {
    pollfd p{fd(h), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

size_t receive(Handle h, std::span<DatagramSlot> slots) {
    const size_t count = slots.size() < kMmsgBatch ? slots.size() : kMmsgBatch;
    std::array<mmsghdr, kMmsgBatch> msgs;
    std::array<iovec, kMmsgBatch> iov;
    std::array<sockaddr_in, kMmsgBatch> from;
    for (size_t i = 0; i < count; ++i) {
        iov[i] = iovec{slots[i].data, kReceiveBufferSize};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        int n = ::recvmmsg(fd(h), msgs.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        if (n < 0) {
            // A port-unreachable answer to an earlier send is no receive error for a server
            // socket; Winsock's SIO_UDP_CONNRESET switch has the same effect.
            if (errno == ECONNREFUSED || errno == EINTR) {
                continue;
            }
            return 0;
        }
        for (int i = 0; i < n; ++i) {
            slots[i].size = msgs[i].msg_len;
            slots[i].from = fromSockaddr(from[i]);
        }
        return static_cast<size_t>(n);
    }
}

size_t receiveBatchLimit() {
    return kMmsgBatch;
}

}  // namespace ov::sys

// POSIX half of the UDP socket, with Linux's recvmmsg (and UDP GRO) for receive batches.

#include "net/sockaddr.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <netinet/udp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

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

namespace {

// Runs of datagrams to one destination and of one size go as one UDP GSO send (the system
// cuts them into the same datagrams): one trip through the stack instead of one each.
constexpr size_t kMaxGsoSegments = 64;
constexpr size_t kMaxGsoBytes = 65000;                // a GSO send is one UDP payload at most
constexpr size_t kMaxGsoSegmentSize = 1472;           // fits a 1500-byte MTU without fragments
constexpr size_t kMaxSendDatagrams = 4 * kMmsgBatch;  // datagrams taken per sendmmsg

// How many datagrams from the front of `batch` one GSO send may carry: equal sizes to one
// destination, the last one possibly shorter.
size_t gsoRun(std::span<const OutgoingDatagram> batch) {
    const OutgoingDatagram& first = batch.front();
    if (first.size == 0 || first.size > kMaxGsoSegmentSize) {
        return 1;
    }
    size_t n = 1, bytes = first.size;
    while (n < batch.size() && n < kMaxGsoSegments) {
        const OutgoingDatagram& d = batch[n];
        if (d.to != first.to || d.size == 0 || d.size > first.size ||
            bytes + d.size > kMaxGsoBytes) {
            break;
        }
        bytes += d.size;
        ++n;
        if (d.size < first.size) {
            break;  // only the last segment may be shorter
        }
    }
    return n;
}

bool refusesSegmenting(int error) {
    // EIO: the route's device cannot checksum a segmented send.
    return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

SendResult errorResult() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? SendResult::wouldBlock
                                                                     : SendResult::failed;
}

size_t sendMessages(Handle h, std::span<const OutgoingDatagram> batch, std::atomic<bool>& segment,
                    SendResult& stop) {
    const bool gso = segment.load(std::memory_order_relaxed);
    std::array<mmsghdr, kMmsgBatch> msgs;
    std::array<iovec, kMaxSendDatagrams> iov;
    std::array<sockaddr_in, kMmsgBatch> to;
    std::array<size_t, kMmsgBatch> carried;  // datagrams per message
    union Control {
        cmsghdr header;
        char space[CMSG_SPACE(sizeof(uint16_t))];
    };
    std::array<Control, kMmsgBatch> control;
    size_t messages = 0, taken = 0;
    while (messages < kMmsgBatch && taken < batch.size()) {
        const auto rest = batch.subspan(taken);
        size_t n = gso ? gsoRun(rest) : 1;
        n = std::min(n, kMaxSendDatagrams - taken);
        if (n == 0) {
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            iov[taken + i] = iovec{const_cast<uint8_t*>(rest[i].data), rest[i].size};
        }
        to[messages] = toSockaddr(rest.front().to);
        mmsghdr& m = msgs[messages];
        m = mmsghdr{};
        m.msg_hdr.msg_name = &to[messages];
        m.msg_hdr.msg_namelen = sizeof to[messages];
        m.msg_hdr.msg_iov = &iov[taken];
        m.msg_hdr.msg_iovlen = n;
        if (n > 1) {
            m.msg_hdr.msg_control = control[messages].space;
            m.msg_hdr.msg_controllen = sizeof control[messages].space;
            cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const auto segmentSize = static_cast<uint16_t>(rest.front().size);
            std::memcpy(CMSG_DATA(c), &segmentSize, sizeof segmentSize);
        }
        carried[messages] = n;
        ++messages;
        taken += n;
    }
    const int n = ::sendmmsg(fd(h), msgs.data(), static_cast<unsigned>(messages), MSG_NOSIGNAL);
    if (n < 0) {
        const int error = errno;
        stop = errorResult();
        // A path or device without GSO refuses the run as a whole: it goes one by one, and
        // so does everything after it.
        if (stop == SendResult::failed && carried[0] > 1 && refusesSegmenting(error)) {
            segment.store(false, std::memory_order_relaxed);
            return sendMessages(h, batch.first(carried[0]), segment, stop);
        }
        return 0;
    }
    // sendmmsg reports an error only when the first message fails; a short count means the
    // next one would block or failed, which the caller learns by sending it again.
    stop = SendResult::wouldBlock;
    size_t sent = 0;
    for (int i = 0; i < n; ++i) {
        sent += carried[size_t(i)];
    }
    return sent;
}

}  // namespace

size_t sendMany(Handle h, std::span<const OutgoingDatagram> batch, std::atomic<bool>& segment,
                SendResult& stop) {
    return sendMessages(h, batch, segment, stop);
}

bool allowPortSharing(Handle h) {
    const int on = 1;
    return setsockopt(fd(h), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

bool allowCoalescing(Handle h) {
    const int on = 1;
    return setsockopt(fd(h), SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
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
    union Coalesced {
        cmsghdr header;
        char space[CMSG_SPACE(sizeof(int))];
    };
    std::array<Coalesced, kMmsgBatch> control;
    for (size_t i = 0; i < count; ++i) {
        iov[i] = iovec{slots[i].data, kReceiveBufferSize};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = control[i].space;
        msgs[i].msg_hdr.msg_controllen = sizeof control[i].space;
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
            slots[i].truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
            slots[i].segmentSize = 0;
            msghdr& hdr = msgs[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&hdr); c != nullptr; c = CMSG_NXTHDR(&hdr, c)) {
                if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                    int segmentSize = 0;  // what the kernel coalesced: datagrams of this size
                    std::memcpy(&segmentSize, CMSG_DATA(c), sizeof segmentSize);
                    slots[i].segmentSize = segmentSize > 0 ? static_cast<size_t>(segmentSize) : 0;
                }
            }
        }
        return static_cast<size_t>(n);
    }
}

size_t receiveBatchLimit() {
    return kMmsgBatch;
}

}  // namespace ov::sys

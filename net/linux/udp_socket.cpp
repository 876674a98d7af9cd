// POSIX half of the UDP socket, with Linux's sendmmsg and recvmmsg for batches, and UDP
// GSO/GRO where the kernel has them (checked as they are used, not assumed).

#include "net/sockaddr.hpp"

#include <fcntl.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/socket_calls.hpp"

namespace ov::sys {

namespace {
// Datagrams per recvmmsg call; the loop's batch limit still counts single datagrams.
constexpr size_t kMmsgBatch = 64;
// One segmented send: the oldest kernels' segment limit, one UDP payload with room to spare,
// and segments no larger than an Ethernet datagram (larger ones the kernel would refuse to
// cut, where plain sends fragment them).
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSegmentedBytes = 60'000;
constexpr size_t kMaxSegmentSize = 1'472;
constexpr size_t kSegmentControl = CMSG_SPACE(sizeof(uint16_t));
constexpr size_t kCoalescedControl = CMSG_SPACE(sizeof(int));

// How many datagrams from sizes[0] one segmented send may carry: a run of equal sizes, of
// which only the last may be shorter.
size_t segmentRun(std::span<const uint32_t> sizes) {
    const size_t size = sizes[0];
    if (size == 0 || size > kMaxSegmentSize) {
        return 1;
    }
    size_t run = 1;
    size_t bytes = size;
    while (run < sizes.size() && run < kMaxSegments && sizes[run] > 0 && sizes[run] <= size &&
           bytes + sizes[run] <= kMaxSegmentedBytes) {
        bytes += sizes[run];
        if (sizes[run++] < size) {
            break;
        }
    }
    return run;
}

bool refusesSegmenting(int error) {
    // EIO: the route's device cannot checksum a segmented send.
    return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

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
    // Kernels without UDP GRO refuse this and hand every datagram on its own.
    int coalesce = 1;
    setsockopt(fd(h), IPPROTO_UDP, UDP_GRO, &coalesce, sizeof coalesce);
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

BatchSent sendMany(Handle h, const Endpoint& to, const uint8_t* data,
                   std::span<const uint32_t> sizes, bool segment) {
    sockaddr_in sa = toSockaddr(to);
    std::array<mmsghdr, kMmsgBatch> msgs;
    std::array<iovec, kMmsgBatch> iov;
    std::array<size_t, kMmsgBatch> carried;  // datagrams in each message
    alignas(cmsghdr) std::array<std::array<uint8_t, kSegmentControl>, kMmsgBatch> control;
    size_t m = 0;
    size_t next = 0;
    size_t offset = 0;
    while (next < sizes.size() && m < kMmsgBatch) {
        const size_t run = segment ? segmentRun(sizes.subspan(next)) : 1;
        size_t bytes = 0;
        for (size_t i = 0; i < run; ++i) {
            bytes += sizes[next + i];
        }
        iov[m] = iovec{const_cast<uint8_t*>(data + offset), bytes};
        msgs[m] = mmsghdr{};
        msgs[m].msg_hdr.msg_name = &sa;
        msgs[m].msg_hdr.msg_namelen = sizeof sa;
        msgs[m].msg_hdr.msg_iov = &iov[m];
        msgs[m].msg_hdr.msg_iovlen = 1;
        if (run > 1) {
            msgs[m].msg_hdr.msg_control = control[m].data();
            msgs[m].msg_hdr.msg_controllen = kSegmentControl;
            cmsghdr* c = CMSG_FIRSTHDR(&msgs[m].msg_hdr);
            c->cmsg_level = IPPROTO_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const auto segmentSize = static_cast<uint16_t>(sizes[next]);
            std::memcpy(CMSG_DATA(c), &segmentSize, sizeof segmentSize);
        }
        carried[m++] = run;
        next += run;
        offset += bytes;
    }
    const int n = ::sendmmsg(fd(h), msgs.data(), static_cast<unsigned>(m), MSG_NOSIGNAL);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            return {0, SendResult::wouldBlock, 0};
        }
        if (carried[0] > 1 && refusesSegmenting(error)) {
            return {0, SendResult::segmentingRefused, 0};
        }
        return {0, SendResult::failed, carried[0]};
    }
    BatchSent result;
    for (int i = 0; i < n; ++i) {
        result.count += carried[static_cast<size_t>(i)];
    }
    return result;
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
    alignas(cmsghdr) std::array<std::array<uint8_t, kCoalescedControl>, kMmsgBatch> control;
    for (size_t i = 0; i < count; ++i) {
        iov[i] = iovec{slots[i].data, kReceiveBufferSize};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = control[i].data();
        msgs[i].msg_hdr.msg_controllen = kCoalescedControl;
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
                if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
                    int segmentSize = 0;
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

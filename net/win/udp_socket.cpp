// Winsock half of the UDP socket.

#include "net/sockaddr.hpp"  // winsock2.h first

#include <mswsock.h>

#include <climits>

#include "net/socket_calls.hpp"

namespace ov::sys {

namespace {
constexpr WORD kWinsockVersion = 0x0202;
SOCKET sock(Handle h) {
    return static_cast<SOCKET>(h);
}
}  // namespace

void startLibrary() {
    // Once per process; the result is not examined (a failure shows up as socket() failing).
    static const bool started = [] {
        WSADATA data;
        WSAStartup(kWinsockVersion, &data);
        return true;
    }();
    (void)started;
}

Handle openUdp() {
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    return s == INVALID_SOCKET ? kNoHandle : static_cast<Handle>(s);
}

void configure(Handle h, int bufferBytes) {
    u_long nonBlocking = 1;
    ioctlsocket(sock(h), FIONBIO, &nonBlocking);
    // Without this, an ICMP port-unreachable for an earlier send fails the next recvfrom.
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    WSAIoctl(sock(h), SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned,
             nullptr, nullptr);
    setsockopt(sock(h), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes),
               sizeof bufferBytes);
    setsockopt(sock(h), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bufferBytes),
               sizeof bufferBytes);
}

bool bindTo(Handle h, const Endpoint& local) {
    sockaddr_in sa = toSockaddr(local);
    return ::bind(sock(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

uint16_t boundPort(Handle h) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(sock(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return 0;
    }
    return ntohs(sa.sin_port);
}

void closeHandle(Handle h) {
    closesocket(sock(h));
}

SendResult sendOnce(Handle h, const Endpoint& to, const uint8_t* data, size_t size) {
    if (size > INT_MAX) {
        return SendResult::failed;
    }
    sockaddr_in sa = toSockaddr(to);
    int n = ::sendto(sock(h), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                     reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n != SOCKET_ERROR) {
        return SendResult::sent;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? SendResult::wouldBlock : SendResult::failed;
}

size_t sendMany(Handle h, std::span<const OutgoingDatagram> batch, std::atomic<bool>&,
                SendResult& stop) {
    // Winsock has no batch send: one sendto each.
    size_t sent = 0;
    for (const OutgoingDatagram& d : batch) {
        stop = sendOnce(h, d.to, d.data, d.size);
        if (stop != SendResult::sent) {
            break;
        }
        ++sent;
    }
    return sent;
}

bool allowPortSharing(Handle) {
    return false;  // SO_REUSEADDR on Windows lets another program take the port; not that
}

bool allowCoalescing(Handle) {
    return false;  // select() and recvfrom() take one datagram at a time here
}

bool waitReadable(Handle h, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock(h), &readable);
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return ::select(0, &readable, nullptr, nullptr, &tv) > 0;
}

size_t receive(Handle h, std::span<DatagramSlot> slots) {
    // One recvfrom per call: the loop asks again until a call fails or its batch is full.
    DatagramSlot& slot = slots.front();
    sockaddr_in from{};
    int fromLen = sizeof from;
    int n = ::recvfrom(sock(h), reinterpret_cast<char*>(slot.data), int(kReceiveBufferSize), 0,
                       reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n == SOCKET_ERROR) {
        return 0;
    }
    slot.size = static_cast<size_t>(n);
    slot.from = fromSockaddr(from);
    return 1;
}

size_t receiveBatchLimit() {
    return 1;
}

}  // namespace ov::sys

// The datagram path of the event loop over real sockets on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/event_loop.hpp"
#include "net/loop_test_support.hpp"
#include "net/udp_socket.hpp"

namespace ov {
namespace {

using test::Inbox;
using test::kLoopback;
using test::Latch;

// 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr size_t kLargestDatagram = 65507;  // IPv4 limit for a UDP payload

// Only a view: the string must outlive it. A temporary made from a literal lasts until the end of
// the full expression, which is enough for a send call.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Endpoint loopbackAt(uint16_t port) {
    return Endpoint{kLoopback, port};
}

TEST(EventLoopDatagrams, RoundTripCarriesBytesAndSender) {
    // Declared before the loops and so destroyed after them, once their threads have been joined
    // and can no longer write here.
    Inbox atA, atB;
    EventLoop a(0), b(0);
    a.start(atA.handler());
    b.start([&](std::span<const uint8_t> data, const Endpoint& from) {
        atB.add(data, from);
        b.send(from, bytesOf("pong"));
    });
    ASSERT_TRUE(a.send(loopbackAt(b.localPort()), bytesOf("ping")));
    ASSERT_TRUE(atA.waitFor(1));
    // No wait is needed for B: its handler stores the ping before it sends the pong, and the pong
    // has arrived.
    auto gotB = atB.items();
    ASSERT_EQ(gotB.size(), 1u);
    EXPECT_EQ(gotB[0].bytes, "ping");
    EXPECT_EQ(gotB[0].from, loopbackAt(a.localPort()));
    auto gotA = atA.items();
    EXPECT_EQ(gotA[0].bytes, "pong");
    EXPECT_EQ(gotA[0].from, loopbackAt(b.localPort()));
}

// Includes the sizes most easily lost: an empty datagram, and a single byte, which has the length
// of a wake-up but comes from another port.
TEST(EventLoopDatagrams, EverySizeArrivesWhole) {
    const size_t sizes[] = {0, 1, 2, 1200, kLargestDatagram};
    Inbox inbox;
    EventLoop loop(0);
    loop.start(inbox.handler());
    UdpSocket peer;
    peer.open(0);
    std::vector<std::string> sent;
    for (size_t size : sizes) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // The pattern depends on position and size, so a truncated, shifted or swapped buffer
            // shows up. For size 2 the bytes are 2 and 9.
            bytes[i] = char(i * 7 + size);
        }
        ASSERT_TRUE(peer.sendTo(loopbackAt(loop.localPort()), bytesOf(bytes))) << size;
        sent.push_back(bytes);
    }
    ASSERT_TRUE(inbox.waitFor(sent.size()));
    auto got = inbox.items();
    ASSERT_EQ(got.size(), sent.size());
    // Comparing by index relies on one sender keeping its order on loopback.
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].bytes, sent[i]) << "size " << sizes[i];
        EXPECT_EQ(got[i].from, loopbackAt(peer.port()));
    }
}

TEST(EventLoopDatagrams, WakeUpFilterDropsOnlyOneByteDatagramsFromItsOwnPort) {
    Inbox inbox;
    EventLoop loop(0);
    loop.start(inbox.handler());
    const Endpoint self = loopbackAt(loop.localPort());
    UdpSocket peer;
    peer.open(0);
    // From the loop's own socket, in order (one sender keeps its order on loopback).
    const std::string fromSelf[] = {std::string(1, '\0'), "ab", "", "\x05", "self-end"};
    for (const auto& s : fromSelf) {
        ASSERT_TRUE(loop.send(self, bytesOf(s)));
    }
    ASSERT_TRUE(peer.sendTo(self, bytesOf("x")));  // one byte, but another port
    // Six datagrams are sent and four must arrive: the NUL and the \x05 are one byte long and come
    // from the loop's own port, so they count as wake-ups. Waiting for "self-end" and "x" also
    // means the dropped ones have been passed by.
    ASSERT_TRUE(inbox.waitFor(4));
    std::vector<std::string> ownPort, otherPort;
    for (const auto& r : inbox.items()) {
        ASSERT_EQ(r.from.address, kLoopback);
        (r.from.port == loop.localPort() ? ownPort : otherPort).push_back(r.bytes);
    }
    EXPECT_EQ(ownPort, (std::vector<std::string>{"ab", "", "self-end"}));
    EXPECT_EQ(otherPort, (std::vector<std::string>{"x"}));
}

TEST(EventLoopDatagrams, BatchLimitLetsPostedTasksRunUnderTraffic) {
    // 600 datagrams, so the first pass takes 512 and leaves 88 for later.
    constexpr size_t kQueued = EventLoop::kReceiveBatch + 88;
    Inbox inbox;
    EventLoop loop(0);
    UdpSocket peer;
    peer.open(0);
    for (size_t i = 0; i < kQueued; ++i) {
        ASSERT_TRUE(peer.sendTo(loopbackAt(loop.localPort()), bytesOf("queued!!")));
    }
    std::atomic<size_t> deliveredBeforeTask{0};
    // Posted before the start, so the task is already queued when the first pass ends its receive
    // step. Its wake-up byte is sent after the 600 datagrams and therefore uses up none of the
    // first 512.
    loop.post([&] { deliveredBeforeTask = inbox.items().size(); });
    loop.start(inbox.handler());
    const bool all = inbox.waitFor(kQueued, std::chrono::milliseconds(3000));
    const size_t total = inbox.items().size();
    // With no more than one batch kept by the system, the budget never cuts a pass short and the
    // test can show nothing.
    if (!all && total <= EventLoop::kReceiveBatch) {
        GTEST_SKIP() << "the system kept only " << total << " queued datagrams (receive buffer)";
    }
    EXPECT_EQ(deliveredBeforeTask.load(), EventLoop::kReceiveBatch);
}

// Sending to a closed port can bring back an ICMP error, which some systems report on a later call
// on the same socket. The loop must go on receiving after it.
TEST(EventLoopDatagrams, PortUnreachableAnswerDoesNotStopReception) {
    Inbox inbox;
    EventLoop loop(0);
    loop.start(inbox.handler());
    uint16_t closedPort;
    {
        // Opening and closing a socket yields a port number that was free a moment ago and now has
        // no listener.
        UdpSocket gone;
        closedPort = gone.open(0);
    }
    loop.send(loopbackAt(closedPort), bytesOf("nobody"));
    loop.send(loopbackAt(closedPort), bytesOf("nobody"));
    UdpSocket peer;
    peer.open(0);
    ASSERT_TRUE(peer.sendTo(loopbackAt(loop.localPort()), bytesOf("still here")));
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.items()[0].bytes, "still here");
}

// Gives the exception's text, or an empty string if the port could be opened. The loop is never
// started, so its destructor has no thread to join.
std::string openError(uint16_t port) {
    try {
        EventLoop loop(port);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(EventLoopOpen, PortZeroBindsAFreePort) {
    EventLoop loop(0);
    EXPECT_NE(loop.localPort(), 0);
}

TEST(EventLoopOpen, HeldPortIsReportedInUse) {
    UdpSocket holder;
    const uint16_t port = holder.open(0);
    EXPECT_EQ(openError(port), "UDP port " + std::to_string(port) + " is in use");
}

TEST(EventLoopOpen, Port9000HeldElsewhereIsReportedInUse) {
    // Another program may hold 9000 already; in use is in use either way.
    for (int attempt = 0; attempt < 5; ++attempt) {
        UdpSocket holder;
        try {
            holder.open(9000);
        } catch (const std::runtime_error&) {
        }
        // Must fail whether the holder above got the port or another program has it. The retry
        // covers the case where that other program lets go between the two attempts.
        const std::string error = openError(9000);
        if (!error.empty()) {
            EXPECT_EQ(error, "UDP port 9000 is in use");
            return;
        }
    }
    FAIL() << "port 9000 was never held";
}

TEST(EventLoopOpen, BoundToOneAddressStillWakesForPostedTasks) {
    // The wake-up byte must reach a socket that does not listen on every interface.
    Inbox inbox;
    EventLoop loop(Endpoint{kLoopback, 0});
    loop.start(inbox.handler());
    for (int i = 0; i < 3; ++i) {
        // Each round waits for its task, so the next post finds the queue empty again and has to
        // send a wake-up byte of its own.
        Latch ran;
        loop.post([&] { ran.set(); });
        ASSERT_TRUE(ran.wait());
    }
    UdpSocket peer;
    peer.open(0);
    ASSERT_TRUE(peer.sendTo(loopbackAt(loop.localPort()), bytesOf("x")));
    ASSERT_TRUE(inbox.waitFor(1));
    loop.stop();
    auto got = inbox.items();
    ASSERT_EQ(got.size(), 1u) << "wake-ups are not datagrams";
    EXPECT_EQ(got[0].from, loopbackAt(peer.port()));
}

}  // namespace
}  // namespace ov

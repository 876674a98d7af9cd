#include "net/udp_socket.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <stdexcept>
#include <string>
#include <vector>

namespace ov {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

bool runningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
constexpr int kGenerousWaitMs = 10'000;

TEST(UdpSocket, OpenReturnsTheBoundPort) {
    UdpSocket s;
    EXPECT_FALSE(s.isOpen());
    const uint16_t port = s.open(0);
    EXPECT_TRUE(s.isOpen());
    EXPECT_NE(port, 0);
    EXPECT_EQ(s.port(), port);
}

TEST(UdpSocket, SecondSocketOnTheSamePortIsInUse) {
    UdpSocket first, second;
    const uint16_t port = first.open(0);
    try {
        second.open(port);
        FAIL() << "bound twice";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "UDP port " + std::to_string(port) + " is in use");
    }
    EXPECT_FALSE(second.isOpen());
}

TEST(UdpSocket, CloseReleasesThePort) {
    UdpSocket s;
    const uint16_t port = s.open(0);
    s.close();
    EXPECT_FALSE(s.isOpen());
    UdpSocket again;
    EXPECT_EQ(again.open(port), port);
}

TEST(UdpSocket, RefusedSendsReturnFalse) {
    UdpSocket s;
    const uint8_t byte = 0;
    EXPECT_FALSE(s.sendTo(Endpoint{kLoopback, 9}, &byte, 1)) << "not open";
    s.open(0);
    std::vector<uint8_t> tooLarge(70000);
    EXPECT_FALSE(s.sendTo(Endpoint{kLoopback, s.port()}, tooLarge));
}

TEST(UdpSocket, ReceivesWithSenderEndpoint) {
    UdpSocket a, b;
    a.open(0);
    b.open(0);
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    DatagramSlot slot{buffer.data()};
    EXPECT_FALSE(b.waitReadable(0));
    EXPECT_EQ(b.receive({&slot, 1}), 0u) << "nothing waiting";

    const uint8_t bytes[] = {'h', 'i', '!'};
    ASSERT_TRUE(a.sendTo(Endpoint{kLoopback, b.port()}, bytes, sizeof bytes));
    ASSERT_TRUE(b.waitReadable(kGenerousWaitMs));
    ASSERT_EQ(b.receive({&slot, 1}), 1u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + slot.size), "hi!");
    EXPECT_EQ(slot.from, (Endpoint{kLoopback, a.port()}));
}

TEST(UdpSocket, BoundToOneAddress) {
    UdpSocket s, peer;
    const uint16_t port = s.open(Endpoint{kLoopback, 0});
    EXPECT_NE(port, 0);
    peer.open(0);
    const uint8_t byte = 7;
    ASSERT_TRUE(peer.sendTo(Endpoint{kLoopback, port}, &byte, 1));
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    DatagramSlot slot{buffer.data()};
    ASSERT_TRUE(s.waitReadable(kGenerousWaitMs));
    ASSERT_EQ(s.receive({&slot, 1}), 1u);
    EXPECT_EQ(slot.from, (Endpoint{kLoopback, peer.port()}));
}

TEST(UdpSocket, ForeignAddressNamesTheAddress) {
    if (runningUnderWine()) {
        GTEST_SKIP() << "Wine binds an address that is not its own to every interface instead";
    }
    UdpSocket s;
    const Endpoint foreign{0xC0000201, 4000};  // 192.0.2.1, TEST-NET-1: never local
    try {
        s.open(foreign);
        FAIL() << "bound to a foreign address";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot bind UDP socket to 192.0.2.1:4000");
    }
    EXPECT_FALSE(s.isOpen());
}

TEST(UdpSocket, SendBatchSkipsOnlyTheDatagramsTheSystemRefuses) {
    UdpSocket sender, receiver;
    sender.open(Endpoint{kLoopback, 0});
    receiver.open(Endpoint{kLoopback, 0});
    const Endpoint to{kLoopback, receiver.port()};
    const std::vector<uint8_t> first{1}, tooLarge(70000, 2), empty, last{4, 4};
    // Refused ones at the front, in the middle and at the end of the batch.
    const std::vector<OutgoingDatagram> batch{
        {to, tooLarge.data(), tooLarge.size()}, {to, first.data(), first.size()},
        {to, tooLarge.data(), tooLarge.size()}, {to, empty.data(), 0},
        {to, last.data(), last.size()},         {to, tooLarge.data(), tooLarge.size()},
    };
    EXPECT_EQ(sender.sendBatch(batch), 3u);

    std::vector<size_t> sizes;
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    DatagramSlot slot{buffer.data()};
    while (sizes.size() < 3 && receiver.waitReadable(kGenerousWaitMs) &&
           receiver.receive({&slot, 1}) == 1) {
        sizes.push_back(slot.size);
        EXPECT_EQ(slot.from.port, sender.port());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 0, 2})) << "in order, none lost";
    EXPECT_EQ(sender.sendBatch({}), 0u);
}

// Runs of equal sizes to one destination, which may leave as one segmented send: runs longer
// than one segmented send, a shorter last one, a second destination between, and one too
// large for a segment. Sent from sender to a and b.
struct PlannedBatch {
    struct Planned {
        const UdpSocket* to;
        size_t size;
    };
    std::vector<Planned> plan;
    std::vector<std::vector<uint8_t>> payloads;

    PlannedBatch(const UdpSocket& sender, const UdpSocket& a, const UdpSocket& b) {
        for (int i = 0; i < 70; ++i) {  // longer than one run
            plan.push_back({&a, 1200});
        }
        plan.push_back({&a, 500});  // a shorter last one
        plan.push_back({&a, 1200});
        plan.push_back({&b, 1200});
        plan.push_back({&b, 1200});
        plan.push_back({&a, 1472});
        plan.push_back({&a, 9000});  // too large for a segment: on its own
        std::vector<OutgoingDatagram> batch;
        for (size_t i = 0; i < plan.size(); ++i) {
            payloads.emplace_back(plan[i].size, uint8_t(i));
        }
        for (size_t i = 0; i < plan.size(); ++i) {
            batch.push_back(
                {Endpoint{kLoopback, plan[i].to->port()}, payloads[i].data(), payloads[i].size()});
        }
        EXPECT_EQ(sender.sendBatch(batch), plan.size());
    }
    // What the receiver should get, in order.
    std::vector<std::vector<uint8_t>> meantFor(const UdpSocket* receiver) const {
        std::vector<std::vector<uint8_t>> meant;
        for (size_t i = 0; i < plan.size(); ++i) {
            if (plan[i].to == receiver) {
                meant.push_back(payloads[i]);
            }
        }
        return meant;
    }
};

TEST(UdpSocket, SendBatchDeliversRunsOfEqualDatagramsOneByOne) {
    // Equal sizes to one destination may leave as one segmented send; they must arrive as
    // the datagrams they were, in order, whatever the receiver.
    UdpSocket sender, a, b;
    sender.open(Endpoint{kLoopback, 0});
    a.open(Endpoint{kLoopback, 0});
    b.open(Endpoint{kLoopback, 0});
    const PlannedBatch sent(sender, a, b);

    std::vector<uint8_t> buffer(kReceiveBufferSize);
    for (const UdpSocket* receiver : {&a, &b}) {
        const auto meant = sent.meantFor(receiver);
        for (size_t i = 0; i < meant.size(); ++i) {
            DatagramSlot slot{buffer.data()};
            ASSERT_TRUE(receiver->waitReadable(kGenerousWaitMs)) << i;
            ASSERT_EQ(receiver->receive({&slot, 1}), 1u);
            ASSERT_EQ(slot.size, meant[i].size()) << "datagram " << i;
            EXPECT_EQ(std::vector<uint8_t>(slot.data, slot.data + slot.size), meant[i]);
        }
        EXPECT_FALSE(receiver->waitReadable(0));
    }
}

// A receiver that lets the kernel coalesce (Linux UDP GRO) gets the same runs in fewer slots,
// and forEachDatagram gives back every datagram as it was sent.
TEST(UdpSocket, CoalescingReceiverSplitsItsSlotsBackIntoTheDatagrams) {
    UdpSocket sender, a, b;
    sender.open(Endpoint{kLoopback, 0});
    a.open(Endpoint{kLoopback, 0});
    b.open(Endpoint{kLoopback, 0});
    const bool coalescing = a.coalesceReceives() && b.coalesceReceives();
#ifdef _WIN32
    EXPECT_FALSE(coalescing);
#else
    EXPECT_TRUE(coalescing);
#endif
    const PlannedBatch sent(sender, a, b);

    std::vector<uint8_t> buffer(kReceiveBufferSize);
    bool sawCoalesced = false;
    for (const UdpSocket* receiver : {&a, &b}) {
        const auto meant = sent.meantFor(receiver);
        std::vector<std::vector<uint8_t>> got;
        while (got.size() < meant.size()) {
            DatagramSlot slot{buffer.data()};
            ASSERT_TRUE(receiver->waitReadable(kGenerousWaitMs)) << got.size();
            ASSERT_EQ(receiver->receive({&slot, 1}), 1u);
            EXPECT_FALSE(slot.truncated);
            sawCoalesced = sawCoalesced || slot.segmentSize != 0;
            forEachDatagram(slot, [&](std::span<const uint8_t> bytes) {
                got.emplace_back(bytes.begin(), bytes.end());
            });
        }
        EXPECT_EQ(got, meant);
        EXPECT_FALSE(receiver->waitReadable(0));
    }
    EXPECT_EQ(sawCoalesced, coalescing) << "a batch of 70 equal datagrams came in one slot each";
}

TEST(UdpSocket, SharedPortTakesSeveralSocketsButNoExclusiveOne) {
    UdpSocket first, second, exclusive;
#ifdef _WIN32
    EXPECT_THROW(first.open(Endpoint{kLoopback, 0}, PortSharing::shared), std::runtime_error);
#else
    const uint16_t port = first.open(Endpoint{kLoopback, 0}, PortSharing::shared);
    EXPECT_EQ(second.open(Endpoint{kLoopback, port}, PortSharing::shared), port);
    EXPECT_THROW(exclusive.open(Endpoint{kLoopback, port}), std::runtime_error);

    // Every datagram to the port reaches one of the two, whichever the system picks.
    UdpSocket sender;
    sender.open(Endpoint{kLoopback, 0});
    const uint8_t byte = 7;
    ASSERT_TRUE(sender.sendTo(Endpoint{kLoopback, port}, &byte, 1));
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    DatagramSlot slot{buffer.data()};
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        for (const UdpSocket* s : {&first, &second}) {
            arrived = arrived || (s->waitReadable(i == 0 ? 0 : 50) && s->receive({&slot, 1}) == 1);
        }
    }
    EXPECT_TRUE(arrived);
#endif
}

}  // namespace
}  // namespace ov

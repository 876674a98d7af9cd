// Batched sends and coalesced receives over real sockets on 127.0.0.1: a batch changes
// nothing of what arrives, and a datagram the system refuses or cuts short is lost alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/datagram_batch.hpp"
#include "net/event_loop.hpp"
#include "net/loop_test_support.hpp"
#include "net/udp_socket.hpp"

namespace ov {
namespace {

using test::Inbox;
using test::kLoopback;

constexpr size_t kLargestDatagram = 65507;  // IPv4 limit for a UDP payload

// size bytes that say which datagram they are.
std::string datagramOf(size_t index, size_t size) {
    std::string s(size, static_cast<char>('a' + index % 26));
    for (size_t i = 0; i < size && i < 4; ++i)
        s[i] = static_cast<char>(index >> (8 * i));
    return s;
}

void append(DatagramBatch& batch, const std::string& bytes) {
    uint8_t* slot = batch.append(bytes.size());
    std::copy(bytes.begin(), bytes.end(), slot);
}

// Runs of equal sizes (which the kernel may cut from one buffer and the receiver may get
// coalesced), a shorter tail, an empty and a one-byte datagram, the largest one, and one
// larger than any UDP payload, which the system refuses: everything else arrives, in order.
TEST(DatagramBatchOnSockets, MixedBatchArrivesWholeButTheRefusedOne) {
    const std::vector<size_t> sizes = {1100,
                                       1100,
                                       1100,
                                       1100,
                                       1100,
                                       700,
                                       0,
                                       1,
                                       1100,
                                       1100,
                                       1100,
                                       70000,
                                       1100,
                                       1100,
                                       500,
                                       1100,
                                       kLargestDatagram,
                                       1472,
                                       1472,
                                       1472,
                                       1100};
    Inbox inbox;
    EventLoop receiver(0), sender(0);
    receiver.start(inbox.handler());
    DatagramBatch batch;
    std::vector<std::string> expected;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string d = datagramOf(i, sizes[i]);
        append(batch, d);
        if (sizes[i] <= kLargestDatagram)
            expected.push_back(d);
    }
    EXPECT_EQ(sender.send(Endpoint{kLoopback, receiver.localPort()}, batch), expected.size());
    ASSERT_TRUE(inbox.waitFor(expected.size()));
    std::vector<std::string> got;
    for (const auto& r : inbox.items()) {
        EXPECT_EQ(r.from, (Endpoint{kLoopback, sender.localPort()}));
        got.push_back(r.bytes);
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "datagram " << i << " of " << expected[i].size();
}

// Many full batches back to back, more than the receiver takes in one pass: none is lost or
// reordered on loopback, where the socket buffers hold them all.
TEST(DatagramBatchOnSockets, FullBatchesKeepTheirOrder) {
    constexpr size_t kBatches = 40;
    Inbox inbox;
    EventLoop receiver(0), sender(0);
    receiver.start(inbox.handler());
    DatagramBatch batch;
    size_t index = 0;
    for (size_t b = 0; b < kBatches; ++b) {
        batch.clear();
        while (!batch.full())
            append(batch, datagramOf(index++, 1140));
        ASSERT_EQ(sender.send(Endpoint{kLoopback, receiver.localPort()}, batch), batch.count());
    }
    ASSERT_TRUE(inbox.waitFor(index));
    const auto items = inbox.items();
    for (size_t i = 0; i < index; ++i)
        ASSERT_EQ(items[i].bytes, datagramOf(i, 1140)) << "datagram " << i;
}

struct SlotCase {
    const char* what;
    size_t size;
    size_t segmentSize;
    bool truncated;
    std::vector<size_t> delivered;  // the sizes handed on, in order
};

// What one received slot yields: coalesced segments are split back, and a datagram cut short
// by the buffer is dropped on its own, never the whole slot.
TEST(DatagramBatchOnSockets, ReceivedSlotYieldsEveryWholeDatagram) {
    const std::vector<SlotCase> cases = {
        {"one datagram", 1100, 0, false, {1100}},
        {"an empty datagram", 0, 0, false, {0}},
        {"a cut-short datagram", 65536, 0, true, {}},
        {"equal segments", 3300, 1100, false, {1100, 1100, 1100}},
        {"a shorter last segment", 2900, 1100, false, {1100, 1100, 700}},
        {"a cut-short last segment", 2900, 1100, true, {1100, 1100}},
        {"cut exactly at a segment end", 3300, 1100, true, {1100, 1100}},
        {"one segment smaller than its size", 300, 1100, false, {300}},
    };
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    for (const SlotCase& c : cases) {
        DatagramSlot slot;
        slot.data = buffer.data();
        slot.size = c.size;
        slot.segmentSize = c.segmentSize;
        slot.truncated = c.truncated;
        std::vector<size_t> delivered;
        const size_t count = forEachDatagram(slot, [&](std::span<const uint8_t> bytes) {
            EXPECT_GE(bytes.data(), buffer.data());
            delivered.push_back(bytes.size());
        });
        EXPECT_EQ(delivered, c.delivered) << c.what;
        EXPECT_EQ(count, c.delivered.size()) << c.what;
    }
}

}  // namespace
}  // namespace ov

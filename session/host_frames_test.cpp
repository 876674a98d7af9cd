// Video to the current client, the retransmission store behind it and NACK answers.

#include <gtest/gtest.h>

#include "session/host_test_support.hpp"
#include "wire/video_frame.hpp"

namespace ov {
namespace {

using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

constexpr size_t kSmallFragment = 100;

// The fragments of one frame with a recognisable payload; fragment count grows with size.
std::vector<IndexedPacket> makeFrame(uint32_t id, size_t payloadSize) {
    Bytes payload(payloadSize);
    for (size_t i = 0; i < payloadSize; ++i)
        payload[i] = uint8_t(id * 31 + i);
    return fragmentFrame(id, 1, id == 0, kFecGroup, 1, 2, 3, payload, kSmallFragment);
}

std::vector<Bytes> encoded(const std::vector<IndexedPacket>& packets) {
    std::vector<Bytes> out;
    for (const IndexedPacket& p : packets)
        out.push_back(p.bytes);
    return out;
}

// The fragments the client holds, re-encoded, in arrival order. The host's posted frames are
// run first and its pacer drained: a probe barrier alone could overtake them.
std::vector<Bytes> receivedFragments(TestHost& host, ScriptedClient& client) {
    EXPECT_TRUE(host.waitForState([](const HostState& s) { return s.pacedPackets == 0; }));
    EXPECT_TRUE(client.sync());
    std::vector<Bytes> out;
    for (const Packet& p : client.takePackets(PacketType::VideoFragment))
        out.push_back(encodePacket(p));
    return out;
}

class HostFrames : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(client.connect(kTestPin)); }
    // Sends the frame through the session; returns the fragments as they were handed over.
    std::vector<Bytes> send(uint32_t id, size_t payloadSize = 450) {
        std::vector<IndexedPacket> frame = makeFrame(id, payloadSize);
        std::vector<Bytes> bytes = encoded(frame);
        host.session->sendFrame(id, std::move(frame));
        return bytes;
    }

    TestHost host;
    ScriptedClient client{host.port()};
};

TEST_F(HostFrames, TheCurrentClientGetsEveryFragmentInOrder) {
    const std::vector<Bytes> sent = send(0);
    ASSERT_GT(sent.size(), 5u);
    EXPECT_EQ(receivedFragments(host, client), sent);
    EXPECT_EQ(host.state().storedFrames, 1u);
}

TEST_F(HostFrames, ANackWithAnEmptyListResendsTheWholeFrameInIndexOrder) {
    const std::vector<Bytes> sent = send(1);
    ASSERT_EQ(receivedFragments(host, client), sent);
    client.nack(1, {});
    EXPECT_EQ(receivedFragments(host, client), sent) << "sealed afresh: new sequence numbers open";
    client.nack(1, {});
    EXPECT_EQ(receivedFragments(host, client), sent) << "stored fragments stay in the store";
}

TEST_F(HostFrames, ANackResendsTheListedFragmentsThatAreStored) {
    const std::vector<Bytes> sent = send(2);
    ASSERT_EQ(receivedFragments(host, client), sent);
    client.nack(2, {3, 0, 3, 500});
    EXPECT_EQ(receivedFragments(host, client), (std::vector<Bytes>{sent[3], sent[0], sent[3]}));
}

TEST_F(HostFrames, FramesOlderThanTheLast120AreNotResent) {
    size_t fragments = 0;
    for (uint32_t id = 10; id < 131; ++id)
        fragments += send(id, 10).size();
    ASSERT_EQ(receivedFragments(host, client).size(), fragments);
    EXPECT_EQ(host.state().storedFrames, 120u);
    client.nack(10, {});
    client.nack(9, {});    // never sent
    client.nack(131, {});  // not yet sent
    EXPECT_TRUE(receivedFragments(host, client).empty());
    client.nack(11, {});
    EXPECT_EQ(receivedFragments(host, client).size(), fragments / 121) << "the oldest still kept";
}

TEST_F(HostFrames, ANackFromAnotherPeerIsIgnored) {
    send(4);
    ASSERT_FALSE(receivedFragments(host, client).empty());
    ScriptedClient other(host.port());
    ASSERT_TRUE(other.handshake());
    other.nack(4, {});
    ASSERT_TRUE(other.sync());
    EXPECT_EQ(other.sealedSeen(), 0u);
    EXPECT_TRUE(receivedFragments(host, client).empty());
}

TEST_F(HostFrames, ANewClientsFrameZeroIsNotMixedWithThePreviousOnes) {
    const std::vector<Bytes> old = send(0, 2000);
    ASSERT_EQ(receivedFragments(host, client), old);
    ScriptedClient next(host.port());
    ASSERT_TRUE(next.connect(kTestPin));  // replaces the first; its video starts at 0 again
    EXPECT_EQ(host.state().storedFrames, 0u);
    const std::vector<Bytes> fresh = send(0, 300);
    ASSERT_LT(fresh.size(), old.size());
    ASSERT_EQ(receivedFragments(host, next), fresh);
    next.nack(0, {});
    EXPECT_EQ(receivedFragments(host, next), fresh) << "no fragment of the earlier frame 0";
}

TEST_F(HostFrames, AnEndedSessionLeavesNothingStored) {
    send(0);
    send(1);
    ASSERT_EQ(host.state().storedFrames, 2u);
    host.session->disconnect();
    ASSERT_TRUE(host.events.waitForGone(1));
    EXPECT_EQ(host.state().storedFrames, 0u);
}

TEST(HostFramesWithoutClient, AFrameWithNoAdmittedClientIsNeitherSentNorStored) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());  // handshaken, not admitted
    host.session->sendFrame(0, makeFrame(0, 450));
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(client.sealedSeen(), 0u);
    EXPECT_EQ(host.state().storedFrames, 0u);
    EXPECT_EQ(client.auth(kTestPin)->accepted, true);
    client.nack(0, {});
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.takePackets(PacketType::VideoFragment).empty());
}

}  // namespace
}  // namespace ov

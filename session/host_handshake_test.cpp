// Handshakes with the host over loopback: the signed reply, its cached repeat and the reset
// of a peer that comes back with a new key.

#include <gtest/gtest.h>

#include "session/host_test_support.hpp"

namespace ov {
namespace {

using test::ScriptedClient;
using test::TestHost;

TEST(HostHandshake, TheReplyIsSignedByTheHostIdentity) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake(host.session->identity().id));
    EXPECT_EQ(client.hostId(), host.session->identity().id);
    EXPECT_EQ(host.state().peers, 1u);
}

TEST(HostHandshake, ARepeatedHelloGetsTheIdenticalReply) {
    TestHost host;
    ScriptedClient client(host.port());
    std::optional<Bytes> original = client.helloForReply();
    std::optional<Bytes> repeated = client.helloForReply();
    ASSERT_TRUE(original && repeated);
    EXPECT_EQ(*repeated, *original);
    EXPECT_EQ(host.state().peers, 1u);
}

TEST(HostHandshake, ARepeatedHelloKeepsTheAdmissionAndTheChannel) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(test::kTestPin));
    ASSERT_TRUE(client.helloForReply());
    client.ping(42);
    EXPECT_TRUE(client.nextPacket(PacketType::Pong));
    EXPECT_EQ(host.state().authenticated, 1u);
    EXPECT_EQ(host.events.connected().size(), 1u);
}

TEST(HostHandshake, ANewKeyOnTheSamePathMustPassThePinBeforeItReplacesTheSession) {
    // A client that restarted on the same port: its new handshake waits beside the admitted
    // one (which anyone could otherwise end with one hello from that endpoint) until its Auth
    // is accepted.
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(test::kTestPin));
    ASSERT_TRUE(client.handshake());  // new key, same socket
    EXPECT_EQ(host.state().authenticated, 1u) << "the admitted channel stays";
    client.ping(1);
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.takePackets(PacketType::Pong).empty()) << "the new keys admit nothing yet";
    std::optional<Packet> wrong = client.auth("000000");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong->accepted);
    std::optional<Packet> result = client.auth(test::kTestPin);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted);
    client.ping(2);
    EXPECT_TRUE(client.nextPacket(PacketType::Pong));
    EXPECT_EQ(host.events.connected().size(), 2u);
    EXPECT_EQ(host.events.gone(), 0);
}

TEST(HostHandshake, AnAllZeroKeyGetsNoReplyAndNoEntry) {
    TestHost host;
    ScriptedClient client(host.port());
    WireMessage hello;
    hello.type = uint8_t(WireType::HandshakeHello);  // ephemeral key all zero
    client.send(hello);
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.takeDatagrams().empty());
    EXPECT_EQ(host.state().peers, 0u);
}

}  // namespace
}  // namespace ov

// What the host does with each session packet, and from whom it takes them.

#include <gtest/gtest.h>

#include "session/host_test_support.hpp"

namespace ov {
namespace {

using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

InputEvent keyDown(uint16_t key) {
    InputEvent e;
    e.kind = uint8_t(InputKind::Key);
    e.key = key;
    e.down = true;
    return e;
}

void sendInput(ScriptedClient& client, const InputEvent& event) {
    Packet p;
    p.type = uint8_t(PacketType::Input);
    p.input = event;
    client.sendPacket(p);
}

TEST(HostDispatch, InputAndKeyframeRequestsOfTheCurrentClientReachTheCallbacks) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    sendInput(client, keyDown(65));
    client.sendEmpty(PacketType::KeyframeRequest);
    ASSERT_TRUE(client.sync());
    ASSERT_EQ(host.events.inputs().size(), 1u);
    EXPECT_EQ(host.events.inputs()[0], keyDown(65));
    EXPECT_EQ(host.events.keyframeRequests(), 1);
}

TEST(HostDispatch, PingGetsPongWithTheEchoedTimeAndTheHostClock) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    client.ping(0x0102030405060708);
    std::optional<Packet> pong = client.nextPacket(PacketType::Pong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->echoTime, 0x0102030405060708u);
    EXPECT_EQ(pong->hostTime, uint64_t(host.clock.now()));
}

TEST(HostDispatch, NothingButAuthIsTakenBeforeThePinCheck) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    sendInput(client, keyDown(1));
    client.sendEmpty(PacketType::KeyframeRequest);
    client.ping(3);
    client.nack(0, {});
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(host.events.inputs().empty());
    EXPECT_EQ(host.events.keyframeRequests(), 0);
    EXPECT_TRUE(client.takePackets(PacketType::Pong).empty());
    EXPECT_EQ(client.sealedSeen(), 0u);
}

TEST(HostDispatch, APeerThatWasReplacedIsNoLongerHeard) {
    TestHost host;
    ScriptedClient first(host.port()), second(host.port());
    ASSERT_TRUE(first.connect(kTestPin));
    ASSERT_TRUE(second.connect(kTestPin));
    sendInput(first, keyDown(2));
    first.ping(4);
    ASSERT_TRUE(first.sync());
    EXPECT_TRUE(host.events.inputs().empty());
    EXPECT_TRUE(first.takePackets(PacketType::Pong).empty());
    second.ping(5);
    EXPECT_TRUE(second.nextPacket(PacketType::Pong));
}

TEST(HostDispatch, RequestsThisHostDoesNotServeAreIgnored) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    const HostState before = host.state();
    for (PacketType type :
         {PacketType::ClientReady, PacketType::SelectDisplay, PacketType::Power, PacketType::Unlock,
          PacketType::DeviceProof, PacketType::ScreenRequest, PacketType::WindowListRequest,
          PacketType::SelectWindow, PacketType::HostData, PacketType::AuthResult, PacketType::Pong})
        client.sendEmpty(type);
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(client.sealedSeen(), 1u) << "only the AuthResult of the connection";
    EXPECT_EQ(host.state(), before);
    EXPECT_TRUE(host.events.inputs().empty());
}

}  // namespace
}  // namespace ov

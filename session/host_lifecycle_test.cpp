// The host session's life: reachability status, the end of a session by the host or by
// silence, the port it binds, and stopping.

#include <gtest/gtest.h>

#include "net/udp_socket.hpp"
#include "session/host_test_support.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::kSecondNs;
using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

constexpr int64_t kTimeoutNs = 6 * kSecondNs;

TEST(HostLifecycle, WithoutAServerTheHostIsLanOnly) {
    TestHost host;
    EXPECT_TRUE(host.events.waitForStatus("offline LAN only"));
}

TEST(HostLifecycle, DisconnectSendsThreeByesAndEndsTheSession) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    host.session->disconnect();
    ASSERT_TRUE(host.events.waitForGone(1));
    EXPECT_TRUE(host.events.waitForLog("session " + client.who() + " ended by host"));
    ASSERT_TRUE(client.sync());
    const std::vector<Packet> byes = client.takePackets(PacketType::Bye);
    ASSERT_EQ(byes.size(), 3u);
    for (const Packet& bye : byes)
        EXPECT_EQ(bye.byeReason, 1);
    const HostState state = host.state();
    EXPECT_EQ(state.peers, 0u);
    EXPECT_FALSE(state.currentClient);
    EXPECT_EQ(host.events.gone(), 1);
}

TEST(HostLifecycle, DisconnectWithoutAClientDoesNothing) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    const size_t logged = host.events.logs().size();
    host.session->disconnect();
    EXPECT_EQ(host.state().peers, 1u);
    EXPECT_EQ(host.events.gone(), 0);
    EXPECT_EQ(host.events.logs().size(), logged);
}

TEST(HostLifecycle, APeerSilentForExactlySixSecondsStaysLongerIsForgotten) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    host.clock.advance(kTimeoutNs);
    std::this_thread::sleep_for(4 * 50ms);  // several sweeps at the test host's short second
    EXPECT_EQ(host.state().peers, 1u);
    host.clock.advance(1);
    EXPECT_TRUE(host.waitForState([](const HostState& s) { return s.peers == 0; }));
    EXPECT_EQ(host.events.gone(), 0) << "it was not the current client";
}

TEST(HostLifecycle, EveryDecodedPacketKeepsAPeerAlive) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    host.clock.advance(kTimeoutNs - kSecondNs);
    client.ping(1);  // not admitted, yet heard
    ASSERT_TRUE(client.sync());
    host.clock.advance(2 * kSecondNs);
    std::this_thread::sleep_for(4 * 50ms);
    EXPECT_EQ(host.state().peers, 1u);
}

TEST(HostLifecycle, ASilentCurrentClientEndsByTimeout) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    host.clock.advance(kTimeoutNs + 1);
    ASSERT_TRUE(host.events.waitForGone(1));
    EXPECT_TRUE(host.events.waitForLog("session " + client.who() + " ended (timeout)"));
    EXPECT_FALSE(host.state().currentClient);
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.takePackets(PacketType::Bye).empty()) << "a time-out sends no Bye";
}

TEST(HostLifecycle, ATakenPortGivesWayToAFreeOne) {
    UdpSocket holder;
    const uint16_t taken = holder.open(0);
    HostSession::Config config;
    config.serverUrl.clear();
    config.port = taken;
    HostSession session(config, {}, {});
    EXPECT_NE(session.localPort(), taken);
    EXPECT_NE(session.localPort(), 0);
}

TEST(HostLifecycle, TheConfiguredPinOrASixDigitOne) {
    HostSession::Config config;
    config.serverUrl.clear();
    config.port = 0;
    HostSession random(config, {}, {});
    EXPECT_EQ(random.identity().id.size(), 10u);
    test::HostEvents events;
    config.initialPin = "777777";
    HostSession fixed(config, events.callbacks(), {});
    fixed.start();
    ScriptedClient client(fixed.localPort());
    ASSERT_TRUE(client.handshake());
    EXPECT_TRUE(client.auth("777777")->accepted);
}

TEST(HostLifecycle, AfterStopNothingIsAnsweredAndStopCanRepeat) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    host.session->stop();
    host.session->stop();
    client.sendHello();
    client.ping(1);
    std::this_thread::sleep_for(test::kQuietWait);
    EXPECT_TRUE(client.takeDatagrams().empty());
    EXPECT_TRUE(client.takePackets(PacketType::Pong).empty());
}

TEST(HostLifecycle, ASessionNeverStartedIsDestroyedQuietly) {
    test::HostEvents events;
    HostSession::Config config;
    config.serverUrl.clear();
    config.port = 0;
    { HostSession session(config, events.callbacks(), {}); }
    EXPECT_TRUE(events.logs().empty());
    EXPECT_TRUE(events.statuses().empty());
}

}  // namespace
}  // namespace ov

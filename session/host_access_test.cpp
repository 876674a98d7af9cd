// The PIN check as a client meets it over loopback: AuthResult replies, the shared lockout
// driven by the host's injected clock, and one current client at a time.

#include <gtest/gtest.h>

#include "session/host_test_support.hpp"

namespace ov {
namespace {

using test::kSecondNs;
using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

struct Reply {
    bool accepted;
    uint16_t lockSeconds;
};

Reply authReply(ScriptedClient& client, const std::string& pin, uint8_t codecs = 1) {
    std::optional<Packet> result = client.auth(pin, codecs);
    EXPECT_TRUE(result) << "no AuthResult for " << pin;
    return result ? Reply{result->accepted, result->lockSeconds} : Reply{false, 9999};
}

#define EXPECT_REPLY(reply, acc, lock)   \
    do {                                 \
        const Reply r_ = (reply);        \
        EXPECT_EQ(r_.accepted, acc);     \
        EXPECT_EQ(r_.lockSeconds, lock); \
    } while (0)

TEST(HostAccess, TheRightPinAdmitsAndReportsTheClient) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    EXPECT_REPLY(authReply(client, kTestPin, 1), true, 0);
    ASSERT_TRUE(host.events.waitForConnected(1));
    EXPECT_EQ(host.events.connected()[0], "1 " + client.who());
    EXPECT_TRUE(host.events.waitForLog("REMOTE SESSION ACTIVE: " + client.who()));
    EXPECT_EQ(host.state().currentClient, client.path());
}

TEST(HostAccess, ACodecMaskOfZeroIsReadAsThree) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    EXPECT_REPLY(authReply(client, kTestPin, 0), true, 0);
    ASSERT_TRUE(host.events.waitForConnected(1));
    EXPECT_EQ(host.events.connected()[0], "3 " + client.who());
}

TEST(HostAccess, FourWrongPinsDoNotLockTheFifthLocksFor30Seconds) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    for (int i = 1; i <= 5; ++i) {
        EXPECT_REPLY(authReply(client, "000000"), false, 0);
        host.clock.advance(kSecondNs);
    }
    const std::string who = client.who();
    EXPECT_EQ(host.events.countLogs("wrong PIN from " + who + " (4 in the last minute)"), 1u);
    EXPECT_EQ(host.events.countLogs("wrong PIN from " + who + " (5 in the last minute)"), 1u);
    EXPECT_EQ(host.events.countLogs("too many wrong PINs: locked for 30 s"), 1u);

    // The lock started one second ago (at the fifth failure).
    EXPECT_REPLY(authReply(client, kTestPin), false, 30);
    host.clock.advance(28 * kSecondNs + 1);
    EXPECT_REPLY(authReply(client, kTestPin), false, 1);
    host.clock.advance(kSecondNs);
    EXPECT_REPLY(authReply(client, kTestPin), true, 0);
    EXPECT_TRUE(host.events.waitForConnected(1));
}

TEST(HostAccess, LocksGrowFrom30To60AndACorrectPinResetsThem) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    auto lockOnce = [&] {
        for (int i = 0; i < 5; ++i)
            authReply(client, "999999");
    };
    lockOnce();
    EXPECT_EQ(host.state().nextLockSeconds, 60u);
    host.clock.advance(30 * kSecondNs);
    lockOnce();
    EXPECT_TRUE(host.events.waitForLog("too many wrong PINs: locked for 60 s"));
    EXPECT_REPLY(authReply(client, kTestPin), false, 61);  // 60 s left, plus 1
    host.clock.advance(60 * kSecondNs);
    EXPECT_REPLY(authReply(client, kTestPin), true, 0);
    EXPECT_EQ(host.state().nextLockSeconds, 30u);
}

TEST(HostAccess, AnAdmittedClientIsToldAcceptedDuringALockThatRefusesOthers) {
    TestHost host;
    ScriptedClient first(host.port()), second(host.port());
    ASSERT_TRUE(first.connect(kTestPin));
    ASSERT_TRUE(second.handshake());
    for (int i = 0; i < 5; ++i)
        authReply(second, "123123");
    EXPECT_REPLY(authReply(second, kTestPin), false, 31);
    EXPECT_REPLY(authReply(first, "wrong"), true, 0);
    EXPECT_REPLY(authReply(first, kTestPin), true, 0);
    EXPECT_EQ(host.state().currentClient, first.path());
    EXPECT_EQ(host.events.connected().size(), 1u) << "a repeated request admits nobody anew";
}

TEST(HostAccess, ASecondClientReplacesTheFirstWithoutByeOrGone) {
    TestHost host;
    ScriptedClient first(host.port()), second(host.port());
    ASSERT_TRUE(first.connect(kTestPin));
    ASSERT_TRUE(second.connect(kTestPin));
    EXPECT_TRUE(host.events.waitForLog("previous session " + first.who() + " replaced"));
    const HostState state = host.state();
    EXPECT_EQ(state.currentClient, second.path());
    EXPECT_EQ(state.peers, 1u) << "the first entry is gone";
    EXPECT_EQ(host.events.gone(), 0);
    ASSERT_TRUE(host.events.waitForConnected(2));

    first.ping(5);
    ASSERT_TRUE(first.sync());
    EXPECT_TRUE(first.takePackets(PacketType::Pong).empty());
    EXPECT_TRUE(first.takePackets(PacketType::Bye).empty());
    EXPECT_EQ(first.takeDatagrams().size(), 0u) << "its sealed packets no longer open";
}

TEST(HostAccess, SetPinChangesThePinAndLeavesTheFailureCount) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    authReply(client, "000001");
    host.session->setPin("135790");
    host.state();  // the posted change has run
    EXPECT_REPLY(authReply(client, kTestPin), false, 0);
    EXPECT_EQ(host.state().recentFailures, 2u);
    EXPECT_REPLY(authReply(client, "135790"), true, 0);
}

}  // namespace
}  // namespace ov

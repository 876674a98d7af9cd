/*
 * Runs a probe against a second event loop on loopback that plays the STUN server. The requests
 * land in an inbox; a test waits for them there, has the rendezvous server's own responder build
 * the answer, and hands that to the probe directly. No answer travels back over the network, so
 * each test decides which answer the probe sees and in what order.
 */
#include "session/stun_probe.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "net/event_loop.hpp"
#include "net/loop_test_support.hpp"
#include "servers/rendezvous/stun_responder.hpp"

namespace ov {
namespace {

using test::Inbox;
using test::kLoopback;

// A view into s, not a copy: a temporary string passed here lasts only until the end of the full
// expression that made it.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A probe on a real loop whose requests reach a real socket standing in for the server.
struct ProbeOnLoopback : ::testing::Test {
    ProbeOnLoopback() {
        server.start(serverInbox.handler());
        client.start(test::ignoreDatagrams());
        probe.setServer(serverEndpoint());
    }
    Endpoint serverEndpoint() const { return {kLoopback, server.localPort()}; }
    Endpoint clientEndpoint() const { return {kLoopback, client.localPort()}; }
    // What a STUN server answers to the index-th request that reached it.
    std::string answerTo(size_t index) {
        // at() throws when that request has not arrived, so a test first waits for at least index
        // + 1 items.
        const test::Received request = serverInbox.items().at(index);
        const auto answer =
            answerStunRequest(reinterpret_cast<const uint8_t*>(request.bytes.data()),
                              request.bytes.size(), request.from);
        EXPECT_TRUE(answer.has_value());
        return answer ? std::string(answer->begin(), answer->end()) : std::string();
    }

    // Declared before the loops, so it is destroyed after the server loop that was given its
    // handler.
    Inbox serverInbox;
    EventLoop server{0};
    EventLoop client{0};
    StunProbe probe;
};

TEST_F(ProbeOnLoopback, CopiesOfOneRequestReachTheServerAndItsAnswerNamesTheSender) {
    probe.send(client, 3);
    // All three copies must be in, since answers are built from indexes 0 to 2 below.
    ASSERT_TRUE(serverInbox.waitFor(3));
    const auto requests = serverInbox.items();
    EXPECT_EQ(requests[0].bytes, requests[1].bytes);
    EXPECT_EQ(requests[1].bytes, requests[2].bytes);
    EXPECT_EQ(requests[0].from, clientEndpoint());

    EXPECT_TRUE(probe.onAnswer(bytesOf(answerTo(0))));
    EXPECT_EQ(probe.publicEndpoint(), clientEndpoint());
    // The same endpoint again is nothing new; forgetting it makes it new once more.
    EXPECT_FALSE(probe.onAnswer(bytesOf(answerTo(1))));
    probe.forget();
    EXPECT_EQ(probe.publicEndpoint(), std::nullopt);
    EXPECT_TRUE(probe.onAnswer(bytesOf(answerTo(2))));
}

TEST_F(ProbeOnLoopback, OnlyTheLatestRequestIsAnswered) {
    probe.send(client, 1);
    // Waiting here before the second send fixes the inbox order: index 0 is the earlier request,
    // index 1 the latest.
    ASSERT_TRUE(serverInbox.waitFor(1));
    probe.send(client, 1);
    ASSERT_TRUE(serverInbox.waitFor(2));
    const std::string stale = answerTo(0);
    const std::string fresh = answerTo(1);
    struct Case {
        const char* what;
        std::string datagram;
    };
    const Case ignored[] = {
        {"an answer to the earlier request", stale},
        {"a request instead of an answer", serverInbox.items()[1].bytes},
        {"a cut answer", fresh.substr(0, fresh.size() - 1)},
        {"nothing", ""},
    };
    // None of these may set an endpoint, nor keep the right answer from being taken after the
    // loop.
    for (const Case& c : ignored) {
        EXPECT_FALSE(probe.onAnswer(bytesOf(c.datagram))) << c.what;
        EXPECT_EQ(probe.publicEndpoint(), std::nullopt) << c.what;
    }
    EXPECT_TRUE(probe.onAnswer(bytesOf(fresh)));
}

TEST(StunProbe, WithoutAServerNothingIsSentAndNoSenderIsTheServer) {
    Inbox inbox;
    EventLoop stranger(0);
    stranger.start(inbox.handler());
    EventLoop client(0);
    client.start(test::ignoreDatagrams());
    StunProbe probe;
    EXPECT_FALSE(probe.hasServer());
    // With no server set, even a default endpoint must not match.
    EXPECT_FALSE(probe.isServer(Endpoint{}));
    EXPECT_FALSE(probe.isServer({kLoopback, stranger.localPort()}));
    probe.send(client, 2);
    // A datagram sent afterwards arrives first: the probe sent nothing before it.
    client.send({kLoopback, stranger.localPort()}, bytesOf("after"));
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.items()[0].bytes, "after");

    probe.setServer({kLoopback, stranger.localPort()});
    EXPECT_TRUE(probe.isServer({kLoopback, stranger.localPort()}));
    // The same address with another port is another sender.
    EXPECT_FALSE(probe.isServer({kLoopback, uint16_t(stranger.localPort() + 1)}));
}

}  // namespace
}  // namespace ov

// A real host session and a real client session that find each other through orvane-rendezvous
// in-process: the introduction, a direct path, an unknown ID, and the relay when a NAT played
// by the fault proxy leaves no direct path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "crypto/host_id.hpp"
#include "net/rendezvous.hpp"
#include "servers/rendezvous/rendezvous_server.hpp"
#include "session/e2e_test_support.hpp"
#include "tests/support/udp_fault_proxy.hpp"
#include "wire/wire_message.hpp"

namespace ov::test {
namespace {

using ::testing::ElementsAre;

// A rendezvous server on loopback with its STUN responder; the host registers every 0.5 s.
class EndToEndRendezvous : public EndToEnd {
  protected:
    void SetUp() override {
        RendezvousServerConfig config;
        config.listen = {kLoopbackAddress, 0};
        config.stunPort = 0;
        server = std::make_unique<RendezvousServer>(config);
        HostSession::Config hc = RecordedHost::lan();
        hc.serverUrl = loopbackTarget(server->port());
        HostSession::Timing timing;
        timing.secondNs = 100'000'000;
        startHost(hc, {}, timing);
        ASSERT_TRUE(host->waitForOnline()) << ::testing::PrintToString(host->logs());
    }
    void TearDown() override {
        client.reset();
        frames.stop();
        host.reset();
        server.reset();
    }
    std::string hostId() { return formatHostId(host->session().identity().id); }
    std::string serverTarget() const { return loopbackTarget(server->port()); }

    std::unique_ptr<RendezvousServer> server;
};

TEST_F(EndToEndRendezvous, IntroductionLeadsToADirectPath) {
    startClient(clientConfig(hostId(), serverTarget()));
    ASSERT_TRUE(viewer.waitForConnected());
    const auto logs = viewer.logs();
    EXPECT_EQ(logs[0], "Asking rendezvous " + serverTarget());
    EXPECT_EQ(logs[1].rfind("Host answered with ", 0), 0u) << logs[1];
    EXPECT_EQ(viewer.logStarting("Path: ").rfind("Path: direct ", 0), 0u);
    EXPECT_EQ(viewer.connected()[0].rfind("direct ", 0), 0u);
    ASSERT_TRUE(moreFrames(60));
    expectUnbrokenChain();
    ASSERT_TRUE(viewer.waitForStats(1));
    EXPECT_EQ(viewer.stats().back().find("[relay]"), std::string::npos);
}

TEST_F(EndToEndRendezvous, UnknownHostId) {
    startClient(clientConfig("ABCDE-FGHJK", serverTarget()));
    ASSERT_TRUE(viewer.waitForFailure());
    EXPECT_THAT(viewer.failures(), ElementsAre("Host is offline or the ID is wrong."));
}

// Rewrites what passes between the client and the server as a NAT that hides the client's
// addresses and lets no stranger in would leave it: no candidates in the client's Connect,
// and only the proxy's own outside endpoint in the introduction it receives.
UdpFaultProxy::Filter hideDirectPaths(Endpoint outside) {
    return [outside](Direction d,
                     std::span<const uint8_t> bytes) -> std::optional<std::vector<uint8_t>> {
        const int type = peekWireType(bytes.data(), bytes.size());
        const auto want = d == Direction::ToUpstream ? WireType::Connect : WireType::Introduce;
        if (type != static_cast<int>(want))
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        WireMessage m = decodeWireMessage(bytes.data(), bytes.size());
        if (d == Direction::ToClient)
            m.endpoint = outside;
        m.endpoints.clear();
        return encodeWireMessage(m);
    };
}

TEST_F(EndToEndRendezvous, RelayWhenNoDirectPathWorks) {
    UdpFaultProxy nat({kLoopbackAddress, server->port()});
    nat.setFilter(hideDirectPaths(nat.upstreamSide()));
    startClient(clientConfig(hostId(), loopbackTarget(nat.endpoint().port)));
    ASSERT_TRUE(viewer.waitForConnected());
    const std::string relay = "relay via " + loopbackTarget(nat.endpoint().port);
    EXPECT_THAT(viewer.connected(), ElementsAre(relay));
    EXPECT_EQ(viewer.logStarting("Host answered with "),
              "Host answered with 1 candidate(s); probing paths");
    EXPECT_EQ(viewer.logStarting("Path: "), "Path: " + relay);
    ASSERT_TRUE(moreFrames(60));
    expectUnbrokenChain();
    ASSERT_TRUE(viewer.waitForStats(1));
    const std::string line = viewer.stats().back();
    EXPECT_EQ(line.substr(line.size() - 9), "  [relay]") << line;
}

}  // namespace
}  // namespace ov::test

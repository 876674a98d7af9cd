// A real host session and a real client session that find each other through orvane-signal
// (in-process, on its own thread) with the Beast WebSocket client, and learn their public
// endpoints from orvane-rendezvous's STUN responder. Linux only: the signaling server is built
// on Beast, which the Windows build lacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "crypto/host_id.hpp"
#include "net/linux/beast_socket.hpp"
#include "servers/rendezvous/rendezvous_server.hpp"
#include "servers/signal/signal_server.hpp"
#include "session/e2e_test_support.hpp"

namespace ov::test {
namespace {

using ::testing::ElementsAre;

class EndToEndSignaling : public EndToEnd {
  protected:
    void SetUp() override {
        RendezvousServerConfig stun;
        stun.listen = {kLoopbackAddress, 0};
        stun.stunPort = 0;
        stunServer = std::make_unique<RendezvousServer>(stun);
        setEnvironment("ORVANE_STUN", loopbackTarget(stunServer->stunPort()));

        SignalServerConfig config;
        config.address = "127.0.0.1";
        config.port = 0;
        signal = std::make_unique<SignalServer>(io, std::move(config));
        ioThread = std::thread([this] { io.run(); });

        HostSession::Config hc = RecordedHost::lan();
        hc.serverUrl = serverUrl();
        startHost(hc, beastConnector());
        ASSERT_TRUE(host->waitForOnline());
    }
    void TearDown() override {
        client.reset();
        frames.stop();
        host.reset();
        boost::asio::post(io, [this] { signal->stop(); });
        ioThread.join();
        signal.reset();
        stunServer.reset();
    }
    std::string serverUrl() const { return "http://127.0.0.1:" + std::to_string(signal->port()); }

    std::unique_ptr<RendezvousServer> stunServer;
    boost::asio::io_context io;
    std::unique_ptr<SignalServer> signal;
    std::thread ioThread;
};

TEST_F(EndToEndSignaling, OfferAnswerAndStunLeadToADirectPath) {
    const std::string id = formatHostId(host->session().identity().id);
    startClient(clientConfig(id, serverUrl()), beastConnector());
    ASSERT_TRUE(viewer.waitForConnected());
    const auto logs = viewer.logs();
    ASSERT_GE(logs.size(), 3u);
    EXPECT_EQ(logs[0], "Contacting signaling server");
    // STUN saw the client where the host will see it: at its loopback port.
    EXPECT_EQ(logs[1], "Public " + loopbackTarget(client->localPort()) + "; sending offer");
    EXPECT_EQ(logs[2].rfind("Host answered with ", 0), 0u) << logs[2];
    EXPECT_EQ(viewer.connected()[0].rfind("direct ", 0), 0u);
    ASSERT_TRUE(moreFrames(60));
    expectUnbrokenChain();
}

TEST_F(EndToEndSignaling, UnknownHostIsOffline) {
    startClient(clientConfig("ABCDE-FGHJK", serverUrl()), beastConnector());
    ASSERT_TRUE(viewer.waitForFailure());
    EXPECT_THAT(viewer.failures(), ElementsAre("Host is offline or the ID is wrong."));
}

}  // namespace
}  // namespace ov::test

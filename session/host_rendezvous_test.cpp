// The host in rendezvous mode against the real orvane-rendezvous server, in-process on
// loopback: registration, introductions that start punching, and sessions over the relay.

#include <gtest/gtest.h>

#include "net/endpoint_text.hpp"
#include "servers/rendezvous/rendezvous_server.hpp"
#include "servers/rendezvous/rendezvous_test_support.hpp"
#include "session/host_test_support.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::kLoopbackAddress;
using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

constexpr uint64_t kToken = 0x1234'5678'9ABC'DEF0;

std::unique_ptr<RendezvousServer> startServer() {
    RendezvousServerConfig config;
    config.listen = Endpoint{kLoopbackAddress, 0};
    config.stunPort = std::nullopt;
    return std::make_unique<RendezvousServer>(std::move(config));
}

std::string serverText(const RendezvousServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

bool isProbe(const Bytes& d, uint64_t token) {
    if (peekWireType(d.data(), d.size()) != int(WireType::Probe))
        return false;
    const WireMessage m = decodeWireMessage(d);
    return m.token == token && !m.isReply;
}

class HostRendezvous : public ::testing::Test {
  protected:
    // Registered and online: the first PublicEndpoint has come back.
    void waitRegistered() {
        ASSERT_TRUE(host.events.waitForLog("registered with server, public endpoint 127.0.0.1:" +
                                           std::to_string(host.port())));
        ASSERT_TRUE(host.events.waitForStatus("online "));
    }
    // A client that asks the server for the host, as a client session would.
    std::unique_ptr<ScriptedClient> introducedClient(uint64_t token) {
        auto client = std::make_unique<ScriptedClient>(server->port());
        client->send(test::connectMessage(host.session->identity().id, token));
        EXPECT_TRUE(client->nextDatagram([](const Bytes& d) {
            return peekWireType(d.data(), d.size()) == int(WireType::Introduce);
        }));
        return client;
    }

    std::unique_ptr<RendezvousServer> server = startServer();
    TestHost host{serverText(*server)};
};

TEST_F(HostRendezvous, RegistersUntilTheServerAnswersThenReportsOnlineOnce) {
    waitRegistered();
    // Registrations go on every (short) 5 s; later answers add no line and no status.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(host.events.countLogs("registered with server, public endpoint 127.0.0.1:" +
                                    std::to_string(host.port())),
              1u);
    EXPECT_EQ(host.events.statuses(), std::vector<std::string>{"online "});
    EXPECT_GE(server->stats().registrations, 1u);
}

TEST_F(HostRendezvous, AnIntroductionStartsThePassesItsSizePaysFor) {
    waitRegistered();
    // The client names its endpoint on three more loopback addresses (its socket takes them
    // all): an Introduce of 20 + 3 x 6 bytes, which at two bytes sent per byte received pays
    // for one 21-byte probe to each of the first three of the four.
    auto client = std::make_unique<ScriptedClient>(server->port());
    const uint16_t port = client->path().endpoint.port;
    client->send(test::connectMessage(
        host.session->identity().id, kToken,
        {Endpoint{0x7F000002, port}, Endpoint{0x7F000003, port}, Endpoint{0x7F000004, port}}));
    const std::string seen = formatEndpoint(client->path().endpoint);
    EXPECT_TRUE(host.events.waitForLog("client " + seen + " wants to connect, punching"));
    size_t probes = 0;
    while (probes < 75 &&
           client->nextDatagram([](const Bytes& d) { return isProbe(d, kToken); }, 3s))
        ++probes;
    EXPECT_EQ(probes, 3u);
    std::this_thread::sleep_for(300ms);
    size_t extra = 0;
    for (const Bytes& d : client->takeDatagrams())
        extra += isProbe(d, kToken) ? 1 : 0;
    EXPECT_EQ(extra, 0u) << "the punch timer ends after the paid passes";
}

TEST_F(HostRendezvous, AClientAdmittedOverTheRelay) {
    waitRegistered();
    std::unique_ptr<ScriptedClient> client = introducedClient(kToken);
    client->viaRelay(kToken);
    ASSERT_TRUE(client->openRelay()) << "a probe inside a Relay is answered inside a Relay";
    ASSERT_TRUE(client->connect(kTestPin));
    const std::string relayText = "relay via " + serverText(*server);
    EXPECT_TRUE(host.events.waitForLog("REMOTE SESSION ACTIVE: " + relayText));
    EXPECT_EQ(host.state().currentClient,
              Path::relayed(Endpoint{kLoopbackAddress, server->port()}, kToken));
    client->ping(77);
    std::optional<Packet> pong = client->nextPacket(PacketType::Pong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->echoTime, 77u);
}

TEST_F(HostRendezvous, ServerMessagesCountOnlyFromTheServerItself) {
    waitRegistered();
    const size_t logged = host.events.logs().size();
    ScriptedClient impostor(host.port());
    WireMessage introduce;
    introduce.type = uint8_t(WireType::Introduce);
    introduce.forHost = true;
    introduce.token = kToken;
    introduce.endpoint = impostor.path().endpoint;
    impostor.send(introduce);
    WireMessage error;
    error.type = uint8_t(WireType::ServerError);
    error.errorCode = 9;
    impostor.send(error);
    ASSERT_TRUE(impostor.sync());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.events.logs().size(), logged);
    for (const Bytes& d : impostor.takeDatagrams())
        EXPECT_FALSE(isProbe(d, kToken)) << "no punching for an impostor";
}

TEST_F(HostRendezvous, IntroductionsForClientsAreIgnoredAndErrorsLogged) {
    waitRegistered();
    const Endpoint serverEndpoint{kLoopbackAddress, server->port()};
    host.onLoop([&](HostSession::Impl& impl) {
        WireMessage introduce;
        introduce.type = uint8_t(WireType::Introduce);
        introduce.forHost = false;
        introduce.endpoint = Endpoint{kLoopbackAddress, 1};
        Bytes d = encodeWireMessage(introduce);
        impl.onDatagram(d, serverEndpoint);
        WireMessage error;
        error.type = uint8_t(WireType::ServerError);
        error.errorCode = 7;
        d = encodeWireMessage(error);
        impl.onDatagram(d, serverEndpoint);
        // A server message inside a Relay is a peer's datagram, and means nothing.
        d = wrapRelay(kToken, encodeWireMessage(error));
        impl.onDatagram(d, serverEndpoint);
    });
    EXPECT_TRUE(host.events.waitForLog("server error 7"));
    EXPECT_EQ(host.events.countLogs("server error 7"), 1u);
    for (const std::string& line : host.events.logs())
        EXPECT_EQ(line.find("wants to connect"), std::string::npos) << line;
}

TEST(HostRendezvousName, AnUnresolvableServerLeavesTheHostOnTheLan) {
    TestHost host("no-such-server.invalid:21116");
    EXPECT_TRUE(host.events.waitForLog("cannot resolve server no-such-server.invalid:21116"));
    EXPECT_TRUE(host.events.waitForStatus("offline cannot resolve server"));
    ScriptedClient client(host.port());
    EXPECT_TRUE(client.connect(kTestPin));
}

}  // namespace
}  // namespace ov

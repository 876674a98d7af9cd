// The host's side of the signaling server: the challenge it signs, "ready", offers answered
// with its candidates and punched, and reconnection with back-off. Over real WebSockets
// against a scripted server and, on Linux, the real orvane-signal.

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "net/endpoint_text.hpp"
#include "net/local_addresses.hpp"
#include "servers/rendezvous/rendezvous_server.hpp"
#include "session/fake_signaling.hpp"
#include "session/host_test_support.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"
#include "signal/signaling_url.hpp"
#include "tests/support/ws_test_server.hpp"
#ifdef _WIN32
#include "net/win/winhttp_socket.hpp"
#else
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "net/linux/beast_socket.hpp"
#include "servers/signal/signal_server.hpp"
#endif

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::FakeSignaling;
using test::kLoopbackAddress;
using test::ScriptedClient;
using test::TestHost;

// Runs host sessions against scripted signaling servers and checks what the host sends, logs and
// reports. The fake server works through its own connector, the back-off tests use a WebSocket
// server with the platform's socket, and one test runs the actual signaling server on a second
// thread. The host works on its own thread, so a test waits for a log line or a connection count
// before it looks at what was sent. Where probes matter, a scripted client receives them and their
// number is compared with the size of the offer.
constexpr const char* kNonce = "server-nonce-41";
// This is 2^53 + 1, which a double would round to 9007199254740992; the probes would then carry
// another token and countProbes would find none.
constexpr uint64_t kOfferNonce = 9'007'199'254'740'993;  // above 2^53: only text keeps it

SignalConnector platformConnector() {
#ifdef _WIN32
    return ovwin::winhttpConnector();
#else
    return beastConnector();
#endif
}

// Checks an auth as a signaling server must: three members, a key whose ID is the one in the
// URL, and a signature over "OVWS" + ID + nonce.
bool authVerifies(const std::string& text, const std::string& hostId, const std::string& nonce) {
    const Json auth = parseJson(text);
    if (signalType(auth) != SignalType::Auth || auth.members.size() != 3)
        return false;
    // The lengths are checked on the text, before decoding. A 44-character key that ends in two
    // padding signs would hold 33 - 2 = 31 bytes, so that ending is refused.
    const std::string pub = signalString(auth, "pub"), sig = signalString(auth, "sig");
    // 32 bytes are 44 characters with one "=" of padding, 64 bytes 88 with two.
    if (pub.size() != 44 || pub.substr(42) == "==" || pub.back() != '=' || sig.size() != 88 ||
        sig.substr(86) != "==")
        return false;
    const std::optional<SignalAuth> read = readAuth(auth);
    // The ID is computed again from the key in the message. Without this, a valid signature would
    // only prove that the sender holds some key, not the one behind this host's ID.
    if (!read || hostIdFromPublicKey(read->publicKey) != hostId)
        return false;
    // The signed bytes are rebuilt from the expected ID and nonce, not from the auth, so a
    // signature over another challenge fails.
    const std::vector<uint8_t> message = signalAuthMessage(hostId, nonce);
    return ed25519Verify(read->publicKey, message.data(), message.size(), read->signature);
}

// Builds the answer the tests expect in the host's own order, public endpoint first and then the
// local ones. Whole lists are compared, so a change of order in the host must be made here too.
std::vector<std::string> ownCandidates(std::optional<Endpoint> publicEndpoint, uint16_t port) {
    std::vector<std::string> out;
    if (publicEndpoint)
        out.push_back(formatEndpoint(*publicEndpoint));
    for (const Endpoint& e : localCandidates(port))
        out.push_back(formatEndpoint(e));
    return out;
}

// Takes up to atMost matching probes out of what the client received. Each one may take the
// default wait of nextDatagram, so a shortfall costs one full wait and gives a smaller number. A
// result equal to atMost does not rule out further probes; a caller who cares must look at what is
// left.
size_t countProbes(ScriptedClient& client, uint64_t token, size_t atMost) {
    size_t probes = 0;
    while (probes < atMost && client.nextDatagram([token](const Bytes& d) {
        if (peekWireType(d.data(), d.size()) != int(WireType::Probe))
            return false;
        const WireMessage m = decodeWireMessage(d);
        // Replies have the same wire type and can carry the same token, so only the flag tells
        // them from the host's own probes.
        return m.token == token && !m.isReply;
    }))
        ++probes;
    return probes;
}

// A signaling server played by the test in-process: challenge, then "ready" for a good auth,
// then whatever the test adds on the auth.
FakeSignaling challengingServer(std::function<std::vector<std::string>()> afterReady = {},
                                std::string nonce = kNonce) {
    // Captured by copy, because the handler is called long after this function's parameters are
    // gone.
    return FakeSignaling([=](const std::string&, const std::string& sent) {
        // An empty text stands for a new connection, where the server has to speak first. With an
        // empty nonce the challenge leaves the member out altogether.
        if (sent.empty())
            return std::vector<std::string>{nonce.empty() ? std::string(R"({"type":"challenge"})")
                                                          : makeChallenge(nonce)};
        // Other texts, such as the host's answers, get no reply, but the fake still records them
        // for sent().
        if (signalType(parseJson(sent)) != SignalType::Auth)
            return std::vector<std::string>{};
        std::vector<std::string> replies{makeReady()};
        if (afterReady)
            for (std::string& t : afterReady())
                replies.push_back(std::move(t));
        return replies;
    });
}

TEST(HostSignaling, TheHostAnswersTheChallengeAndGoesOnlineAtReady) {
    FakeSignaling server = challengingServer();
    TestHost host("ws://signal.test/", server.connector());
    ASSERT_TRUE(host.events.waitForLog("online at signaling server"));
    EXPECT_TRUE(host.events.waitForStatus("online "));
    const std::string id = host.session->identity().id;
    // The slash at the end of the configured URL must not be doubled in the path. A list of one
    // also shows that the host connected just once.
    EXPECT_EQ(server.urls(), std::vector<std::string>{"ws://signal.test/v1/host/" + id});
    ASSERT_EQ(server.sent().size(), 1u);
    EXPECT_TRUE(authVerifies(server.sent()[0], id, kNonce)) << server.sent()[0];
    // With position 0, rfind compares only at the start of the text, so this is a prefix test.
    EXPECT_EQ(server.sent()[0].rfind(R"({"pub":")", 0), 0u)
        << "members in the order pub, sig, type";
}

TEST(HostSignaling, AChallengeWithoutNonceIsSignedOverTheLabelAndIdAlone) {
    FakeSignaling server = challengingServer({}, "");
    TestHost host("http://signal.test", server.connector());
    ASSERT_TRUE(host.events.waitForLog("online at signaling server"));
    ASSERT_EQ(server.sent().size(), 1u);
    EXPECT_TRUE(authVerifies(server.sent()[0], host.session->identity().id, ""));
}

TEST(HostSignaling, AnOfferIsAnsweredWithTheStunAndLocalCandidatesAndPunched) {
    RendezvousServerConfig stunConfig;  // its STUN responder tells the host its endpoint
    stunConfig.listen = Endpoint{kLoopbackAddress, 0};
    // Port 0 lets the system choose a free port, which is read back for the address below.
    stunConfig.stunPort = 0;
    RendezvousServer stun(std::move(stunConfig));
    // Set before the host is created, since the host looks up its STUN server when it starts.
    test::setEnvironment("ORVANE_STUN", "127.0.0.1:" + std::to_string(stun.stunPort()));

    ScriptedClient client(1);  // only receives the probes
    const std::string clientText = formatEndpoint(client.path().endpoint);
    FakeSignaling server([&](const std::string&, const std::string& sent) {
        std::vector<std::string> replies;
        if (sent.empty())
            replies.push_back(makeChallenge(kNonce));
        else if (signalType(parseJson(sent)) == SignalType::Auth)
            replies.push_back(makeReady());
        return replies;
    });
    TestHost host("wss://signal.test", server.connector());
    // On loopback nothing translates addresses, so the STUN server sees the host's own port.
    const Endpoint seen{kLoopbackAddress, host.port()};
    // The offer must not be pushed before this line appears: the host would answer without its
    // public endpoint and the comparison of candidates would fail.
    ASSERT_TRUE(host.events.waitForLog("public endpoint " + formatEndpoint(seen) + " (STUN)"));
    ASSERT_TRUE(host.events.waitForLog("online at signaling server"));

    // The offer as the server forwards it: one good candidate, one that does not parse.
    server.push({makeForwardedOffer("sid-7", std::to_string(kOfferNonce),
                                    {clientText, "not-an-endpoint"})});
    // The host logs this after sending its answer, so sent() already holds the auth and the
    // answer. The count is 1 because the second candidate does not parse.
    EXPECT_TRUE(host.events.waitForLog("client wants to connect (1 candidates), punching"));
    const std::vector<std::string> sent = server.sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::optional<SignalAnswer> answer = readAnswer(parseJson(sent[1]));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sid, "sid-7");
    EXPECT_EQ(answer->candidates, ownCandidates(seen, host.port()));
    EXPECT_EQ(sent[1].rfind(R"({"candidates":)", 0), 0u);
    // Two bytes of probes per byte of the client's offer, one 21-byte probe to the target.
    const size_t paid = std::min<size_t>(
        75, 2 * makeOffer(kOfferNonce, {clientText, "not-an-endpoint"}).size() / 21);
    // An offer of 100 bytes would pay for 2 * 100 / 21 = 9 probes, rounded down; the cap of 75
    // applies from 788 bytes. The candidate that does not parse still counts towards the size.
    EXPECT_EQ(countProbes(client, kOfferNonce, paid), paid);
    // countProbes stopped at the paid number, so a surplus could still be queued or be sent later.
    // The wait gives it time to arrive before the inbox is emptied.
    std::this_thread::sleep_for(3500ms);  // past the punching time
    for (const Bytes& d : client.takeDatagrams())
        EXPECT_NE(peekWireType(d.data(), d.size()), int(WireType::Probe))
            << "only what it paid for";
}

TEST(HostSignaling, OffersWithoutTextNonceAreIgnoredAndUnparsableCandidatesPunchNothing) {
    FakeSignaling server = challengingServer();
    TestHost host("ws://signal.test", server.connector());
    ASSERT_TRUE(host.events.waitForLog("online at signaling server"));
    // In order: a nonce that is a number, a missing sid, an empty sid, text that is no JSON, and a
    // type the host does not handle.
    server.push({R"({"type":"offer","sid":"s1","nonce":5,"candidates":[]})",
                 R"({"type":"offer","nonce":"5","candidates":[]})",
                 R"({"type":"offer","sid":"","nonce":"5"})", "not json",
                 R"({"type":"answer","sid":"x"})"});
    host.state();  // a task behind the pushed messages: they have been handled
    EXPECT_EQ(server.sent().size(), 1u) << "only the auth";
    // No port, a part above 255, and no address at all: none becomes an endpoint, yet the offer
    // itself is well formed and must be answered.
    server.push({makeForwardedOffer("s2", "6", {"1.2.3.4", "300.1.1.1:5", "x"})});
    EXPECT_TRUE(host.events.waitForLog("client wants to connect (0 candidates), punching"));
    ASSERT_EQ(server.sent().size(), 2u);
    EXPECT_EQ(readAnswer(parseJson(server.sent()[1]))->sid, "s2");
}

TEST(HostSignaling, WithoutAConnectorTheHostSaysSo) {
    // An empty connector must lead to a status the user can read, not to a call or to endless
    // retries.
    TestHost host("https://signal.test", SignalConnector{});
    EXPECT_TRUE(host.events.waitForStatus("offline no signaling support in this build"));
}

TEST(HostSignaling, AConnectorThatCannotStartIsRetriedWithBackoff) {
    FakeSignaling server(
        [](const std::string&, const std::string&) { return std::vector<std::string>{}; });
    // Set before the host exists, so that its very first attempt fails.
    server.setRefuse(true);
    // A second lasts 5 ms here, so the waits of 1 s and 2 s take about 15 ms together.
    TestHost host("ws://signal.test", server.connector(), 5'000'000);
    EXPECT_TRUE(host.events.waitForLog("signaling disconnected (cannot connect); retrying in 1 s"));
    EXPECT_TRUE(host.events.waitForLog("signaling disconnected (cannot connect); retrying in 2 s"));
    EXPECT_TRUE(host.events.waitForStatus("offline cannot connect"));
}

// A WebSocket server that refuses the first `refusals` connections with HTTP 503, then plays
// the signaling server (challenge, ready) and closes; later connections are refused again.
struct Connections {
    std::atomic<int> count{0};  // counted after the time is recorded
    // Guards times only; count is atomic and is read without it.
    std::mutex mutex;
    std::vector<int64_t> times;  // steady clock, when each connection was accepted

    // Polls until at least n connections have come, or gives false at the deadline. As each time
    // is stored before count rises, success means that times has at least n entries, which may
    // then be read under the mutex.
    bool waitFor(int n) const {
        const auto deadline = std::chrono::steady_clock::now() + test::kGenerousWait;
        while (count < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

test::WsScript refusingServer(Connections& connections, int refusals) {
    return [&connections, refusals](test::WsPeer& peer) {
        {
            std::lock_guard lock(connections.mutex);
            connections.times.push_back(test::steadyNs());
        }
        // Numbered from 1, so the comparison below is with the count including this connection.
        const int n = ++connections.count;
        // With refusals = 2, connections 1 and 2 are refused, 3 is served, and 4 and later are
        // refused again. With 1000, a test that looks at eight connections sees refusals only.
        if (n <= refusals || n > refusals + 1) {
            peer.refuse(503);
            return;
        }
        peer.accept();
        peer.sendText(makeChallenge(kNonce));
        // Any text from the host earns "ready"; its signature is not checked here. If the host
        // leaves first, "ready" is skipped.
        if (peer.readText())
            peer.sendText(makeReady());
        // The reason given here comes back in the host's log line, where a test looks for it.
        peer.close(1000, "maintenance");
    };
}

// Keeps the order of the log, so entry i belongs to the disconnect number i + 1.
std::vector<std::string> retryLines(test::HostEvents& events) {
    std::vector<std::string> out;
    for (const std::string& line : events.logs())
        if (line.rfind("signaling disconnected (", 0) == 0)
            out.push_back(line);
    return out;
}

TEST(HostSignaling, ARefusingServerIsRetriedAfterOneTwoFourUpToThirtySeconds) {
    // Declared before the server, whose script holds a reference to it, and so destroyed after it.
    Connections connections;
    test::WsTestServer server(refusingServer(connections, 1000));
    // A 10 ms second: the seven waits take 0.91 s of real time.
    constexpr int64_t kShortSecond = 10'000'000;
    TestHost host(server.url(), platformConnector(), kShortSecond);
    // Seven waits lie between eight connections, one for each entry of delays.
    ASSERT_TRUE(connections.waitFor(8));
    const std::string refused = "server refused WebSocket (HTTP 503)";
    std::vector<std::string> expected;
    // The delay doubles up to 16; the next step would be 32 and is held at 30, where it stays.
    const int delays[] = {1, 2, 4, 8, 16, 30, 30};
    for (int delay : delays)
        expected.push_back("signaling disconnected (" + refused + "); retrying in " +
                           std::to_string(delay) + " s");
    {
        // Measured loosely: a reconnect never comes before its delay has passed.
        std::lock_guard lock(connections.mutex);
        // A time is taken before the refusal is sent, so each gap also contains the refusal's way
        // to the host and can only exceed the delay. For i = 2 it must be at least 4 * 10 ms = 40
        // ms.
        for (size_t i = 0; i < std::size(delays); ++i)
            EXPECT_GE(connections.times[i + 1] - connections.times[i], delays[i] * kShortSecond)
                << i;
    }
    std::vector<std::string> lines = retryLines(host.events);
    // The host goes on retrying meanwhile, so surplus lines are cut off. A list that is too short
    // is not filled up, and the comparison then fails.
    lines.resize(std::min(lines.size(), expected.size()));
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(host.events.waitForStatus("offline " + refused));
}

TEST(HostSignaling, ReadyResetsTheBackoff) {
    Connections connections;
    test::WsTestServer server(refusingServer(connections, 2));
    TestHost host(server.url(), platformConnector(), 10'000'000);
    ASSERT_TRUE(host.events.waitForLog("online at signaling server"));
    // The fifth connection can only follow the fourth disconnect, and the host logs a disconnect
    // before it starts the timer, so four lines are certain to be there.
    ASSERT_TRUE(connections.waitFor(5));
    std::vector<std::string> lines = retryLines(host.events);
    ASSERT_GE(lines.size(), 4u);
    // Searches from the end, so the text of the reason cannot be taken for the delay.
    auto delayOf = [](const std::string& line) { return line.substr(line.rfind("in ")); };
    EXPECT_EQ(delayOf(lines[0]), "in 1 s");
    EXPECT_EQ(delayOf(lines[1]), "in 2 s");
    // Without the reset at "ready" this third wait would be 4 s.
    EXPECT_EQ(lines[2].rfind("signaling disconnected (maintenance); retrying in 1 s", 0), 0u)
        << lines[2];
    // The fourth connection is refused without a "ready", so the delay doubles again from 1 s.
    EXPECT_EQ(delayOf(lines[3]), "in 2 s");
}

TEST(HostSignaling, TheRealSignalingServerVerifiesTheHostAndForwardsAnOffer) {
#ifdef _WIN32
    GTEST_SKIP() << "orvane-signal is built for Linux only (Boost.Beast); the WinHTTP socket "
                    "meets scripted servers in the other tests";
#else
    // A name that does not resolve leaves the host with local candidates only, which is why the
    // expected answer below is built without a public endpoint.
    test::setEnvironment("ORVANE_STUN", "stun.invalid");  // no public endpoint to offer
    boost::asio::io_context io;
    SignalServerConfig config;
    config.port = 0;
    SignalServer server(io, config);
    // run() returns when no work is left, so the thread starts only once the server has been set
    // up.
    std::thread serving([&] { io.run(); });
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port());
    {
        // The inner scope ends the host and the client while the server is still running.
        TestHost host(url, beastConnector());
        ASSERT_TRUE(host.events.waitForLog("online at signaling server"));

        // A client of the signaling server, as a client session would be.
        ScriptedClient client(1);
        // The monitor and the list are declared before the socket, so they outlive the callback
        // that refers to them.
        test::Monitor monitor;
        std::vector<std::string> received;
        SignalCallbacks callbacks;
        callbacks.onMessage = [&](const std::string& text) {
            // The callback may run on another thread than the test, so the list is changed under
            // the monitor's lock and the waiting test is woken afterwards.
            monitor.locked([&] { received.push_back(text); });
            monitor.notify();
        };
        std::unique_ptr<SignalSocket> socket = beastConnector()(
            signalClientUrl(url, host.session->identity().id), std::move(callbacks));
        ASSERT_TRUE(socket);
        // "ready" has to be the first message; the offer is sent only after it, which makes the
        // second message the answer.
        ASSERT_TRUE(monitor.waitUntil([&] { return !received.empty(); }));
        EXPECT_EQ(signalType(parseJson(received[0])), SignalType::Ready);
        socket->send(makeOffer(kOfferNonce, {formatEndpoint(client.path().endpoint)}));
        ASSERT_TRUE(monitor.waitUntil([&] { return received.size() >= 2; }));
        const Json answer = parseJson(received[1]);
        EXPECT_EQ(signalType(answer), SignalType::Answer);
        EXPECT_EQ(readClientAnswer(answer), ownCandidates(std::nullopt, host.port()));
        EXPECT_TRUE(host.events.waitForLog("client wants to connect (1 candidates), punching"));
        const size_t paid = std::min<size_t>(
            75, 2 * makeOffer(kOfferNonce, {formatEndpoint(client.path().endpoint)}).size() / 21);
        // The budget follows the offer as the client wrote it, so what the server adds when
        // forwarding must not bring more probes.
        EXPECT_EQ(countProbes(client, kOfferNonce, paid), paid);
        socket.reset();
    }
    // The server lives on the io_context's thread: stop it there.
    boost::asio::post(io, [&] { server.stop(); });
    // The thread uses io and server, so it must end before they are destroyed; destroying a thread
    // that was not joined would also terminate the program.
    serving.join();
#endif
}

}  // namespace
}  // namespace ov

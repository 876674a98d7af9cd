// The client session's way to a host by ID: through a signaling server (an in-process fake
// that answers as the real one does) with or without STUN, and through a rendezvous server
// played by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "crypto/host_id.hpp"
#include "net/local_addresses.hpp"
#include "net/stun.hpp"
#include "session/client_fixture.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"

namespace ov::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives real client sessions against scripted servers on the loopback address and checks the log
// lines, failure texts and messages that result. The signaling tests script what a fake server
// says on opening and after each message, while the rendezvous tests exchange wire datagrams with
// a small UDP server. Time-outs are reached by advancing the fixture's clock, and only after a log
// line or datagram has shown that the session is in the phase under test. The servers run on their
// own loop threads, so their counters are atomic or guarded by a monitor.
constexpr int64_t kSecondNs = 1'000'000'000;
constexpr const char* kSignalSetting = "http://signal.test/";
constexpr const char* kSignalUrl = "ws://signal.test";

// A STUN server that maps every request to one public endpoint.
class StunResponder {
  public:
    explicit StunResponder(Endpoint mapped) : mapped_(mapped), loop_(0) {
        loop_.start([this](std::span<const uint8_t> datagram, const Endpoint& from) {
            const uint8_t* d = datagram.data();
            // The request expected here is a bare STUN header without attributes; datagrams of
            // another size are neither answered nor counted.
            if (datagram.size() != kStunHeaderSize)
                return;
            ++requests_;
            // The reply is 32 bytes: the 20-byte header, then one attribute of 4 bytes of type and
            // length plus 8 bytes of value. The header's length field leaves out the header itself
            // and is therefore 12.
            std::array<uint8_t, 32> r{};
            const auto put16 = [&](size_t at, uint16_t v) {
                r[at] = uint8_t(v >> 8);
                r[at + 1] = uint8_t(v);
            };
            const auto put32 = [&](size_t at, uint32_t v) {
                put16(at, uint16_t(v >> 16));
                put16(at + 2, uint16_t(v));
            };
            put16(0, kStunBindingSuccess);
            put16(2, 12);
            put32(4, kStunMagicCookie);
            // Bytes 8 to 19 are the transaction ID, which must come back unchanged for the client
            // to match the reply to its request.
            std::copy(d + 8, d + 20, r.begin() + 8);
            put16(20, kStunAttrXorMappedAddress);
            put16(22, 8);
            // Address family 1 is IPv4; the byte before it is reserved and stays zero.
            r[25] = 0x01;
            put16(26, uint16_t(mapped_.port ^ (kStunMagicCookie >> 16)));
            put32(28, mapped_.address ^ kStunMagicCookie);
            loop_.send(from, r);
        });
    }
    ~StunResponder() { loop_.stop(); }
    std::string target() const { return loopbackTarget(loop_.localPort()); }
    int requests() const { return requests_; }

  private:
    Endpoint mapped_;
    std::atomic<int> requests_{0};
    // Declared last, so it is destroyed first, while the members its handler uses still exist.
    EventLoop loop_;
};

class ClientSignaling : public ClientFixture {
  protected:
    // No name lookup leaves the machine: an unresolvable STUN setting unless a test sets one.
    void SetUp() override { setEnvironment("ORVANE_STUN", "127.0.0.1:70000"); }

    ClientSession::Config idConfig(const std::string& id) {
        ClientSession::Config c;
        c.target = formatHostId(id);
        c.pin = kTestPin;
        c.serverUrl = kSignalSetting;
        return c;
    }
    static std::string answerWith(const std::vector<std::string>& candidates) {
        return makeClientAnswer(candidates);
    }
    // A server that says ready, then answers every offer with `answer`.
    static FakeSignaling::Script readyThen(std::string answer) {
        // The script runs with an empty text when the connection opens and then with each text the
        // client sends; the returned list is what the server does next. The answer is captured by
        // value because the script outlives this call.
        return [answer](const std::string&, const std::string& sent) {
            if (sent.empty())
                return std::vector<std::string>{makeReady()};
            if (signalType(parseJson(sent)) == SignalType::Offer)
                return std::vector<std::string>{answer};
            return std::vector<std::string>{};
        };
    }
};

TEST_F(ClientSignaling, OfferAndAnswerLeadToTheHost) {
    FakeSignaling signaling(readyThen(answerWith({formatEndpoint(host.endpoint())})));
    start(idConfig(host.identity().id), signaling.connector());
    ASSERT_TRUE(recorder.waitForConnected());
    EXPECT_THAT(signaling.urls(),
                ElementsAre(std::string(kSignalUrl) + "/v1/client/" + host.identity().id));
    const std::string path = hostPathText();
    auto logs = recorder.logs();
    // The count is exact, so an additional log line before the connection is up fails the test as
    // well.
    ASSERT_EQ(logs.size(), 7u);
    EXPECT_EQ(logs[0], "Contacting signaling server");
    EXPECT_EQ(logs[1], "Cannot resolve STUN server; offering LAN candidates only");
    EXPECT_EQ(logs[2], "Public ?; sending offer");
    EXPECT_EQ(logs[3], "Host answered with 1 candidate(s); probing paths");
    EXPECT_TRUE(std::regex_match(logs[4], std::regex("Paths: " + path + ": \\d+\\.\\d ms")))
        << logs[4];
    EXPECT_EQ(logs[5], "Path: " + path);
    EXPECT_EQ(logs[6], "Connected (" + path + ", end-to-end encrypted)");

    const auto sent = signaling.sent();
    ASSERT_EQ(sent.size(), 1u);
    const Json offer = parseJson(sent[0]);
    EXPECT_EQ(signalType(offer), SignalType::Offer);
    // The nonce is the attempt's session token, which differs from run to run, so only its
    // presence is checked.
    EXPECT_FALSE(signalString(offer, "nonce").empty());
    std::vector<std::string> local;
    for (const Endpoint& e : localCandidates(client->localPort()))
        local.push_back(formatEndpoint(e));
    // Without a STUN result the offer holds just the local addresses, each with the port of the
    // session's own socket, in the order localCandidates gives them.
    EXPECT_EQ(jsonStringList(offer, "candidates"), local);
    EXPECT_GE(signaling.closes(), 1);  // left once the path was chosen
}

TEST_F(ClientSignaling, StunGivesThePublicEndpointFirst) {
    StunResponder stun({0xCB007107, 4242});  // 203.0.113.7:4242
    // Replaces the unresolvable setting from SetUp, and has to happen before the session starts.
    setEnvironment("ORVANE_STUN", stun.target());
    FakeSignaling signaling(readyThen(answerWith({formatEndpoint(host.endpoint())})));
    start(idConfig(host.identity().id), signaling.connector());
    ASSERT_TRUE(recorder.waitForConnected());
    EXPECT_TRUE(recorder.waitForLog("Public 203.0.113.7:4242; sending offer"));
    // The requests go out together on the ready message and the offer waits for the STUN timer, so
    // the whole burst has had time to arrive by now.
    EXPECT_EQ(stun.requests(), 3);
    const auto candidates = jsonStringList(parseJson(signaling.sent().at(0)), "candidates");
    ASSERT_FALSE(candidates.empty());
    // The public endpoint is put ahead of the local addresses, so its place in the list is checked
    // and not just its presence.
    EXPECT_EQ(candidates[0], "203.0.113.7:4242");
}

TEST_F(ClientSignaling, SecondReadyMakesNoSecondOffer) {
    FakeSignaling signaling([](const std::string&, const std::string& sent) {
        // Both ready messages come on opening. With no STUN server the first one gathers at once
        // and sets the flag that makes the second do nothing.
        return sent.empty() ? std::vector<std::string>{makeReady(), makeReady()}
                            : std::vector<std::string>{};
    });
    start(idConfig(host.identity().id), signaling.connector());
    ASSERT_TRUE(recorder.waitForLog("Public ?; sending offer"));
    // That nothing more is sent cannot be waited for, so a fixed pause gives a second offer the
    // time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(signaling.sent().size(), 1u);
}

TEST_F(ClientSignaling, ServerRefusalsAndBrokenAnswersFail) {
    struct Case {
        std::vector<std::string> afterOffer;
        std::string text;
    };
    // Each case pairs what the server does after the offer with the one failure text expected. The
    // host-gone error fails here because the session is not connected yet. The two malformed
    // addresses are dropped while parsing, so that answer ends like an empty one. An entry
    // starting with "close:" makes the fake close the connection with the rest as the reason.
    const Case cases[] = {
        {{makeError("offline")}, "Host is offline or the ID is wrong."},
        {{makeError("host-gone")}, "Host went offline."},
        {{makeError("rate-limited")},
         "Too many connection attempts to this host; try again in a minute."},
        {{makeError("banana")}, "Signaling error: banana"},
        {{makeError("")}, "Signaling error: "},
        {{answerWith({})}, "No path to try (no candidates and no relay)."},
        {{answerWith({"nonsense", "1.2.3:4"})}, "No path to try (no candidates and no relay)."},
        {{"close:going away"}, "Signaling closed: going away"},
    };
    for (const Case& c : cases) {
        FakeSignaling signaling([&](const std::string&, const std::string& sent) {
            return sent.empty() ? std::vector<std::string>{makeReady()} : c.afterOffer;
        });
        // A session reports its failure at most once, so each case needs a new one with its own
        // recorder. The recorder is declared before the session so that it outlives the callbacks
        // into it.
        ClientRecorder rec;
        ClientSession s(idConfig(host.identity().id), rec.callbacks(), signaling.connector());
        s.start();
        ASSERT_TRUE(rec.waitForFailure()) << c.text;
        EXPECT_THAT(rec.failures(), ElementsAre(c.text));
    }
}

TEST_F(ClientSignaling, ConnectorThatCannotStartFails) {
    FakeSignaling signaling(readyThen(""));
    // The refusal makes signal.open return false, so the attempt fails before a ready message or
    // an offer could be exchanged.
    signaling.setRefuse(true);
    start(idConfig(host.identity().id), signaling.connector());
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(), ElementsAre("Cannot open the signaling connection."));
    EXPECT_THAT(recorder.logs(), ElementsAre("Contacting signaling server"));
}

TEST_F(ClientSignaling, SilentServerTimesOut) {
    FakeSignaling signaling(
        [](const std::string&, const std::string&) { return std::vector<std::string>{}; });
    start(idConfig(host.identity().id), signaling.connector());
    ASSERT_TRUE(recorder.waitForLog("Contacting signaling server"));
    // The log line shows that the attempt has begun, so the jump counts from its start. 10.1
    // seconds puts it just past the ten-second limit.
    clock.advance(10 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(), ElementsAre("No answer from the signaling server / host."));
}

TEST_F(ClientSignaling, ImpersonatorIsRefused) {
    const Identity expected = generateIdentity();
    FakeSignaling signaling(readyThen(answerWith({formatEndpoint(host.endpoint())})));
    // The client asks for one ID while the answer leads to a host with another identity, so the
    // connection itself works and only the identity check can stop it.
    start(idConfig(expected.id), signaling.connector());
    // The replies of the wrong host are set aside; the attempt fails at its time-out.
    ASSERT_TRUE(host.waitUntil([](ScriptedHost& h) { return h.hellosLocked() >= 2; }));
    // Just past the six-second handshake time-out, when the remembered reason for the rejected
    // reply becomes the failure text.
    clock.advance(6 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(
        recorder.failures(),
        ElementsAre("Host identity check failed: ID mismatch: expected " + expected.id + ", got " +
                    host.identity().id + ". Possible impersonation, not connecting."));
    EXPECT_THAT(host.packetsOf(PacketType::Auth), IsEmpty());  // the PIN never left
}

TEST_F(ClientSignaling, NoPathWorks) {
    std::atomic<int> probes{0};
    EventLoop silent(0);  // hears the probes and never answers
    silent.start([&](std::span<const uint8_t>, const Endpoint&) { ++probes; });
    FakeSignaling signaling(readyThen(answerWith({loopbackTarget(silent.localPort())})));
    start(idConfig(host.identity().id), signaling.connector());
    ASSERT_TRUE(recorder.waitForLog("Host answered with 1 candidate(s); probing paths"));
    // A probe must have been heard before the clock jumps, so that the failure comes from probing
    // and not from waiting for an answer.
    ASSERT_TRUE(pollUntil([&] { return probes > 0; }));
    clock.advance(5 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(),
                ElementsAre("No path to the host worked (NAT too strict and no relay available)."));
    silent.stop();
}

// A rendezvous server played by the test: it records Connects and sends what it is told.
class FakeRendezvous {
  public:
    FakeRendezvous() : loop_(0) {
        loop_.start([this](std::span<const uint8_t> d, const Endpoint& from) {
            std::lock_guard lock(m_.mutex());
            // Remembers the latest sender, even of a datagram that does not decode, as the address
            // that send replies to.
            client_ = from;
            try {
                received_.push_back(decodeWireMessage(d.data(), d.size()));
            } catch (const DecodeError&) {
            }
            m_.notify();
        });
    }
    ~FakeRendezvous() { loop_.stop(); }
    std::string target() const { return loopbackTarget(loop_.localPort()); }
    Endpoint endpoint() const { return {kLoopbackAddress, loop_.localPort()}; }

    // Counts everything received so far, so a message that came before the call satisfies the wait
    // too.
    bool waitFor(WireType type, size_t n = 1) {
        return m_.waitUntil([&] { return countLocked(type) >= n; });
    }
    std::vector<WireMessage> of(WireType type) {
        return m_.locked([&] {
            std::vector<WireMessage> out;
            for (const auto& w : received_)
                if (w.type == static_cast<uint8_t>(type))
                    out.push_back(w);
            return out;
        });
    }
    // Usable only after a datagram has come in, since the client's address is learned from it;
    // tests wait for a Connect first. The address is copied under the lock and the sending done
    // outside it.
    void send(const WireMessage& m) {
        const auto to = m_.locked([&] { return client_; });
        loop_.send(to, encodeWireMessage(m));
    }
    Endpoint client() {
        return m_.locked([&] { return client_; });
    }

  private:
    // The caller must hold the monitor's lock, because the loop thread appends to the list.
    size_t countLocked(WireType type) const {
        size_t n = 0;
        for (const auto& w : received_)
            n += w.type == static_cast<uint8_t>(type);
        return n;
    }
    Monitor m_;
    Endpoint client_;
    std::vector<WireMessage> received_;
    // Last again, so the handler's loop is gone before the list and the monitor it uses.
    EventLoop loop_;
};

class ClientRendezvous : public ClientFixture {
  protected:
    ClientSession::Config rendezvousConfig() {
        ClientSession::Config c;
        c.target = formatHostId(host.identity().id);
        c.pin = kTestPin;
        c.serverUrl = server.target();
        return c;
    }
    // Builds an introduction meant for a client, naming the scripted host's real endpoint. The
    // optional list adds further candidates, and a test can alter the token or the forHost flag to
    // make it unacceptable.
    WireMessage introduce(uint64_t token, std::vector<Endpoint> list = {}) {
        WireMessage m;
        m.type = static_cast<uint8_t>(WireType::Introduce);
        m.token = token;
        m.forHost = false;
        m.endpoint = host.endpoint();
        m.endpoints = std::move(list);
        return m;
    }
    FakeRendezvous server;
};

TEST_F(ClientRendezvous, AsksEveryHalfSecondAndFollowsTheIntroduction) {
    start(rendezvousConfig());
    ASSERT_TRUE(server.waitFor(WireType::Connect, 2));
    // Two Connects have arrived by now but there is a single line, so the repeats are not logged.
    EXPECT_THAT(recorder.logs(), ElementsAre("Asking rendezvous " + server.target()));
    const WireMessage connect = server.of(WireType::Connect)[0];
    EXPECT_EQ(connect.hostId, host.identity().id);
    // The top bit of the token is expected to be clear.
    EXPECT_EQ(connect.token >> 63, 0u);
    EXPECT_EQ(connect.endpoints, localCandidates(client->localPort()));

    // Wrong token, or addressed to a host: ignored.
    server.send(introduce(connect.token + 1));
    WireMessage forHost = introduce(connect.token);
    forHost.forHost = true;
    server.send(forHost);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still only the line about asking: neither of the two introductions was taken as an answer.
    EXPECT_EQ(recorder.logs().size(), 1u);

    // The host's endpoint again in the list counts once; a relay path joins the direct one.
    server.send(introduce(connect.token, {host.endpoint(), {0xC0000202, 9}}));
    ASSERT_TRUE(recorder.waitForConnected());
    const auto logs = recorder.logs();
    EXPECT_EQ(logs[1], "Host answered with 2 candidate(s); probing paths");
    // The line before this one holds measured times, so it is left unchecked.
    EXPECT_EQ(logs[3], "Path: " + hostPathText());
    ASSERT_TRUE(server.waitFor(WireType::Relay));
    const WireMessage relay = server.of(WireType::Relay)[0];
    EXPECT_EQ(relay.token, connect.token);
    // The relay's data is itself a complete wire message, and the token appears both outside and
    // inside it.
    const WireMessage probe = decodeWireMessage(relay.data);
    EXPECT_EQ(probe.type, static_cast<uint8_t>(WireType::Probe));
    EXPECT_EQ(probe.token, connect.token);
}

TEST_F(ClientRendezvous, ServerErrorsBeforeTheIntroduction) {
    struct Case {
        uint8_t code;
        std::string text;
    };
    for (const Case& c : {Case{1, "Host is offline or the ID is wrong."},
                          Case{2, "Server rejected the request."}}) {
        FakeRendezvous rendezvous;
        ClientRecorder rec;
        auto config = rendezvousConfig();
        config.serverUrl = rendezvous.target();
        // The empty connector means no signaling support, which a session using a rendezvous
        // server does not need.
        ClientSession s(config, rec.callbacks(), {});
        s.start();
        // Sending the error any earlier would leave the fake without an address to send it to.
        ASSERT_TRUE(rendezvous.waitFor(WireType::Connect));
        WireMessage error;
        error.type = static_cast<uint8_t>(WireType::ServerError);
        error.errorCode = c.code;
        rendezvous.send(error);
        ASSERT_TRUE(rec.waitForFailure());
        EXPECT_THAT(rec.failures(), ElementsAre(c.text));
    }
}

TEST_F(ClientRendezvous, RelayedProbeIsAnsweredInsideARelay) {
    start(rendezvousConfig());
    ASSERT_TRUE(server.waitFor(WireType::Connect));
    const uint64_t token = server.of(WireType::Connect)[0].token;
    WireMessage probe;
    probe.type = static_cast<uint8_t>(WireType::Probe);
    probe.token = token;
    probe.probeTime = 12345;
    WireMessage relay;
    relay.type = static_cast<uint8_t>(WireType::Relay);
    relay.token = token;
    relay.data = encodeWireMessage(probe);
    server.send(relay);
    // No introduction was sent, so the client has no candidates to probe by itself and the first
    // Relay to arrive is its reply.
    ASSERT_TRUE(server.waitFor(WireType::Relay));
    const WireMessage back = server.of(WireType::Relay)[0];
    EXPECT_EQ(back.token, token);
    const WireMessage reply = decodeWireMessage(back.data);
    EXPECT_TRUE(reply.isReply);
    EXPECT_EQ(reply.token, token);
    // The probe time comes back unchanged, which lets the sender work out the round trip from its
    // own clock.
    EXPECT_EQ(reply.probeTime, 12345u);
}

TEST_F(ClientRendezvous, NoIntroductionWithinTenSeconds) {
    start(rendezvousConfig());
    ASSERT_TRUE(server.waitFor(WireType::Connect));
    // The Connect shows that the session is already asking, so the jump runs out the same
    // ten-second limit, with the same text, as a silent signaling server.
    clock.advance(10 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(), ElementsAre("No answer from the signaling server / host."));
}

}  // namespace
}  // namespace ov::test

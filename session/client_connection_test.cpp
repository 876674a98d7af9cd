// The client session's connection against a scripted host on loopback: paths, handshake,
// PIN check, refusals, time-outs and reconnection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "crypto/device_proof.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "net/udp_socket.hpp"
#include "session/client_fixture.hpp"
#include "session/host_session.hpp"
#include "tests/support/long_introduce.hpp"
#include "transfer/transfer_test_fixture.hpp"

namespace ov::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One second in the nanoseconds that clock.advance takes: 6 * kSecondNs + 100'000'000 moves the
// clock by 6.1 s, just past a 6 s limit.
constexpr int64_t kSecondNs = 1'000'000'000;

class ClientConnection : public ClientFixture {
  protected:
    // Starts against a host that hears the hellos and does not answer; one forged reply
    // comes from its socket, and the client goes on saying hello on the same path.
    void startWithAForgedReply() {
        // Switched off before the start, so that no genuine reply can get in ahead of the forged
        // one.
        host.setAnswerHellos(false);
        start(lanConfig(host.target()));
        ASSERT_TRUE(host.waitUntil([](ScriptedHost& h) { return h.hellosLocked() >= 1; }));
        host.answerForged();
        const size_t hellos = host.hellos();
        // Two more hellos rather than one, because one may already have been on its way when the
        // forged reply was handled. They show the client still in Handshaking. A failed ASSERT
        // returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(
            host.waitUntil([&](ScriptedHost& h) { return h.hellosLocked() >= hellos + 2; }));
        EXPECT_THAT(recorder.failures(), IsEmpty());
    }
};

// Follows a plain connection through its three log lines: beginAttempt writes the path,
// onHandshakeReply the host ID and onAuthResult the result. The ID is marked as not verified
// because an address gives the client no ID to compare with.
TEST_F(ClientConnection, ByAddressWithPort) {
    connect();
    const std::string path = hostPathText();
    EXPECT_THAT(recorder.connected(), ElementsAre(path));
    ASSERT_TRUE(recorder.waitForLog("Connected (" + path + ", end-to-end encrypted)"));
    const auto logs = recorder.logs();
    ASSERT_GE(logs.size(), 3u);
    EXPECT_EQ(logs[0], "Path: " + path);
    EXPECT_EQ(logs[1], "Host ID " + formatHostId(host.identity().id) + " (not verified)");
    EXPECT_EQ(logs[2], "Connected (" + path + ", end-to-end encrypted)");

    // The keyframe request is the last packet onAuthResult sends, so once it is here the earlier
    // ones can be looked up.
    ASSERT_TRUE(host.waitForPacket(PacketType::KeyframeRequest));
    const auto auths = host.packetsOf(PacketType::Auth);
    ASSERT_FALSE(auths.empty());
    EXPECT_EQ(auths[0].pin, kTestPin);
    EXPECT_EQ(auths[0].codecs, 3);
    ASSERT_TRUE(host.waitForPacket(PacketType::ClientReady));
    EXPECT_THAT(recorder.failures(), IsEmpty());
}

// Needs the real default port, so the test is skipped rather than failed when another program
// holds it.
TEST_F(ClientConnection, AddressWithoutPortUsesNineThousand) {
    std::unique_ptr<ScriptedHost> onDefault;
    try {
        onDefault = std::make_unique<ScriptedHost>(kDefaultHostPort);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "UDP port 9000 is taken on this machine: " << e.what();
    }
    auto config = lanConfig("127.0.0.1");
    config.codecMask = 1;
    start(config);
    ASSERT_TRUE(recorder.waitForConnected());
    EXPECT_THAT(recorder.connected(), ElementsAre("direct 127.0.0.1:9000"));
    ASSERT_TRUE(onDefault->waitForPacket(PacketType::Auth));
    EXPECT_EQ(onDefault->packetsOf(PacketType::Auth)[0].codecs, 1);
    // The client belongs to the fixture and would outlive the host declared in this test, so it is
    // ended first.
    client.reset();
}

// Each of these refusals on a first connection goes through stopWithError, so no retry follows and
// onConnected is not raised.
TEST_F(ClientConnection, RefusalsAreFinalAndWordedByCause) {
    struct Case {
        std::string pin;
        Packet answer;
        std::string text;
    };
    // The case with an empty PIN and a 45 s lock pins down the order in onAuthResult: the lock is
    // named, not the missing trust.
    const Case cases[] = {
        {kTestPin, ScriptedHost::authResult(false), "Wrong PIN."},
        {kTestPin, ScriptedHost::authResult(false, 30),
         "Too many wrong PINs: host locked for 30 s."},
        {"", ScriptedHost::authResult(false, 45), "Too many wrong PINs: host locked for 45 s."},
        {"", ScriptedHost::authResult(false),
         "This device is not trusted by the host yet: connect once with the PIN and Remember."},
    };
    for (const Case& c : cases) {
        // A new recorder, host and session for each case, since a session reports failure only
        // once. The recorder is declared before the session so that it outlives the callbacks
        // writing to it.
        ClientRecorder rec;
        ScriptedHost h;
        h.setAuthAnswer([&](const Packet&) { return std::vector<Packet>{c.answer}; });
        ClientSession s(lanConfig(h.target(), c.pin), rec.callbacks(), {});
        s.start();
        ASSERT_TRUE(rec.waitForFailure()) << c.text;
        EXPECT_THAT(rec.failures(), ElementsAre(c.text));
        EXPECT_THAT(rec.connected(), IsEmpty());
        const size_t hellos = h.hellos();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(h.hellos(), hellos) << "a refused PIN must not reconnect";
    }
}

// Both refusals answer the same Auth. The first stops the session with the lock text; the second
// would say that the PIN is wrong, but finds the session stopped.
TEST_F(ClientConnection, FailureIsReportedOnceWhenRefusalsRace) {
    host.setAuthAnswer([](const Packet&) {
        return std::vector<Packet>{ScriptedHost::authResult(false, 30),
                                   ScriptedHost::authResult(false)};
    });
    start(lanConfig(host.target()));
    ASSERT_TRUE(recorder.waitForFailure());
    // Real time for the second refusal to arrive; stop() afterwards must not add a report either.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client->stop();
    EXPECT_THAT(recorder.failures(), ElementsAre("Too many wrong PINs: host locked for 30 s."));
}

// Rebuilds the signed message as the prefix followed by the transcript. The key comes from the
// proof itself, so this shows that the signature fits the key and the handshake, not whose key it
// is. The transcript passed in is the host's own, so success also means both ends derived the same
// one.
bool proofVerifies(const Packet& proof, const Digest32& transcript) {
    Bytes message(kDeviceProofPrefix.begin(), kDeviceProofPrefix.end());
    message.insert(message.end(), transcript.begin(), transcript.end());
    return ed25519Verify(proof.devicePublicKey, message.data(), message.size(),
                         proof.deviceSignature);
}

// The host stays silent on Auth, which keeps the client in Authenticating and makes the tick
// repeat the pair.
TEST_F(ClientConnection, EmptyPinSendsADeviceProofAfterEveryAuth) {
    TempFolder folder;
    const std::string keyPath = folder.file("device.key");
    host.setAuthAnswer([](const Packet&) { return std::vector<Packet>{}; });
    auto config = lanConfig(host.target(), "");
    config.deviceKeyPath = keyPath;
    config.deviceName = "Laptop";
    start(config);
    // The second proof follows the second Auth, so by then at least four packets have come.
    ASSERT_TRUE(host.waitForPacket(PacketType::DeviceProof, 2));
    const auto packets = host.packets();
    // Auth, DeviceProof, Auth, DeviceProof ...
    std::vector<uint8_t> types;
    for (const Packet& p : packets)
        types.push_back(p.type);
    ASSERT_GE(types.size(), 4u);
    // Only the first four are compared, because further repeats may have arrived before the
    // packets were copied.
    EXPECT_THAT(std::vector<uint8_t>(types.begin(), types.begin() + 4), ElementsAre(7, 21, 7, 21));
    const Packet& proof = packets[1];
    EXPECT_FALSE(proof.remember);
    EXPECT_EQ(proof.deviceName, "Laptop");
    EXPECT_TRUE(proofVerifies(proof, host.transcript()));
    // Loading the same file again must give the same key, which shows that the client stored the
    // identity it signed with.
    EXPECT_EQ(loadOrCreateIdentity(keyPath).publicKey, proof.devicePublicKey);
    // Ends the client before the temporary folder holding its key file goes out of scope.
    client.reset();
}

// With a PIN, sendAuth adds no proof, so the single one expected here is the one onAuthResult
// sends after acceptance, with remember set.
TEST_F(ClientConnection, RememberedDeviceProvesItselfAfterThePin) {
    TempFolder folder;
    const std::string keyPath = folder.file("device.key");
    auto config = lanConfig(host.target());
    config.deviceKeyPath = keyPath;
    config.rememberDevice = true;
    connect(config);
    ASSERT_TRUE(host.waitForPacket(PacketType::DeviceProof));
    const auto proofs = host.packetsOf(PacketType::DeviceProof);
    ASSERT_EQ(proofs.size(), 1u);
    EXPECT_TRUE(proofs[0].remember);
    // No name is set in this test, so this is the configuration's default.
    EXPECT_EQ(proofs[0].deviceName, "Device");
    EXPECT_TRUE(proofVerifies(proofs[0], host.transcript()));
    client.reset();
}

// onAuthResult would send the proof before the keyframe request. Waiting for the request therefore
// makes the absence of a proof meaningful.
TEST_F(ClientConnection, NoDeviceProofWithoutAKeyPath) {
    auto config = lanConfig(host.target());
    config.rememberDevice = true;
    connect(config);
    ASSERT_TRUE(host.waitForPacket(PacketType::KeyframeRequest));
    EXPECT_THAT(host.packetsOf(PacketType::DeviceProof), IsEmpty());
}

// Bad targets and servers must be refused before an attempt begins. The empty log confirms it,
// since an attempt by address or through a rendezvous server would at once log its path or the
// server asked.
TEST_F(ClientConnection, StartUpChecksFailWithoutTouchingTheNetwork) {
    ScriptedHost listener;  // would see anything sent to the server setting below
    struct Case {
        std::string target, serverUrl, text;
        bool connector;
    };
    const std::string server = listener.target();
    // The IDs are too short and too long: ABCD has 4 characters and ABCDE-FGHJK-M has 11 without
    // its dashes. The ports 70000 and 99999 exceed 65535, the highest UDP port. The last case
    // passes no connector, so a signaling URL cannot be used.
    const Case cases[] = {
        {"ABCD", server, "A host ID has 10 characters, like ABCDE-FGHJK.", true},
        {"ABCDE-FGHJK-M", "ws://signal.test", "A host ID has 10 characters, like ABCDE-FGHJK.",
         true},
        {"127.0.0.1:70000", server, "Cannot resolve 127.0.0.1:70000", true},
        {"ABCDE-FGHJK", "127.0.0.1:99999", "Cannot resolve server 127.0.0.1:99999", true},
        {"ABCDE-FGHJK", "", "Cannot resolve server ", true},
        {"ABCDE-FGHJK", "https://signal.test/",
         "This build cannot reach the signaling server; connect by IP.", false},
    };
    for (const Case& c : cases) {
        FakeSignaling signaling(
            [](const std::string&, const std::string&) { return std::vector<std::string>{}; });
        ClientRecorder rec;
        ClientSession::Config config;
        config.target = c.target;
        config.pin = kTestPin;
        config.serverUrl = c.serverUrl;
        ClientSession s(config, rec.callbacks(), c.connector ? signaling.connector() : nullptr);
        s.start();
        ASSERT_TRUE(rec.waitForFailure()) << c.target;
        EXPECT_THAT(rec.failures(), ElementsAre(c.text));
        EXPECT_THAT(rec.logs(), IsEmpty());
        EXPECT_THAT(signaling.urls(), IsEmpty());
    }
    // Gives a stray datagram time to arrive before the listener's counts are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener.packets().size() + listener.hellos(), 0u);
}

// The answer comes from a second socket, whose port differs from the one the client says hello to,
// so onHandshakeReply must drop it by its path alone.
TEST_F(ClientConnection, HandshakeReplyOnAnotherPathIsIgnored) {
    host.setAnswerHellos(false);
    start(lanConfig(host.target()));
    ASSERT_TRUE(host.waitUntil([](ScriptedHost& h) { return h.hellosLocked() >= 1; }));
    EventLoop impostor(0);
    impostor.start([](std::span<const uint8_t>, const Endpoint&) {});
    host.answerFrom(impostor);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Had the reply been accepted, the host ID line would have followed the path line in the log.
    EXPECT_THAT(recorder.logs(), ElementsAre("Path: " + hostPathText()));
    // The attempt must still be alive: the host's own answer to a later hello completes it.
    host.setAnswerHellos(true);
    ASSERT_TRUE(recorder.waitForConnected());
    EXPECT_THAT(recorder.failures(), IsEmpty());
    impostor.stop();
}

// The rejected reply is only remembered for the failure text, so a genuine one that follows
// connects as usual.
TEST_F(ClientConnection, ForgedHandshakeReplyDoesNotEndTheAttempt) {
    ASSERT_NO_FATAL_FAILURE(startWithAForgedReply());
    host.setAnswerHellos(true);
    ASSERT_TRUE(recorder.waitForConnected());
    EXPECT_THAT(recorder.failures(), IsEmpty());
}

// Counterpart of the silent host below: here a reply came and failed its check, so rejectedReply
// is set and the time-out names that check.
TEST_F(ClientConnection, OnlyForgedRepliesFailTheHandshakeAtItsTimeOutWithTheCheckNamed) {
    ASSERT_NO_FATAL_FAILURE(startWithAForgedReply());
    clock.advance(6 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(),
                ElementsAre("Host identity check failed: bad signature. Possible impersonation, "
                            "not connecting."));
}

// No reply of any kind arrives, so rejectedReply stays empty and the text speaks of silence on the
// path.
TEST_F(ClientConnection, HelloIsRepeatedUntilTheHandshakeTimesOut) {
    host.setAnswerHellos(false);
    start(lanConfig(host.target()));
    // The second hello proves the repetition; only then is the clock moved past the time-out.
    ASSERT_TRUE(host.waitUntil([](ScriptedHost& h) { return h.hellosLocked() >= 2; }));
    clock.advance(6 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(),
                ElementsAre("Host did not answer the handshake on " + hostPathText() + "."));
}

// The handshake succeeds and only the PIN check goes unanswered. Three Auths show the repeats, and
// the time-out then has its own text, different from the handshake's.
TEST_F(ClientConnection, UnansweredAuthIsRepeatedUntilThePinCheckTimesOut) {
    host.setAuthAnswer([](const Packet&) { return std::vector<Packet>{}; });
    start(lanConfig(host.target()));
    ASSERT_TRUE(host.waitForPacket(PacketType::Auth, 3));
    clock.advance(6 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(), ElementsAre("Host did not answer the PIN check."));
}

// A window of 0 s makes connectionLost stop the session instead of starting an attempt.
TEST_F(ClientConnection, LostConnectionWithoutAWindowIsFinal) {
    auto config = lanConfig(host.target());
    config.reconnectWindowSeconds = 0;
    connect(config);
    host.setDeaf(true);
    // Moves 3.1 s on, past the 3 s without data that the tick allows.
    clock.advance(3 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(),
                ElementsAre("Connection lost (no data from the host for 3 s)."));
    // onReconnecting is raised only once an attempt is to follow, so it stays silent here.
    EXPECT_THAT(recorder.reconnecting(), IsEmpty());
}

// Handshake replies get through even at 100 percent: Auth is sent only after one has been
// accepted, and the host sees two.
TEST_F(ClientConnection, SimulatedTotalLossLosesTheConnection) {
    auto config = lanConfig(host.target());
    config.reconnectWindowSeconds = 0;
    config.simulatedLossPercent = 100;
    start(config);
    // The AuthResult never gets through, so the PIN check is what times out here.
    ASSERT_TRUE(host.waitForPacket(PacketType::Auth, 2));
    clock.advance(6 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_THAT(recorder.failures(), ElementsAre("Host did not answer the PIN check."));
}

// Only the pongs stop, so the client loses the connection while the host stays ready to answer the
// next handshake.
TEST_F(ClientConnection, ReconnectsAfterALostConnection) {
    connect();
    host.setAnswerPings(false);
    clock.advance(3 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForLog("Connection lost; reconnecting..."));
    // Restored before the new connection is up, or that one would fall silent in turn.
    host.setAnswerPings(true);
    const std::string reconnected = "Reconnected (" + hostPathText() + ", end-to-end encrypted)";
    ASSERT_TRUE(recorder.waitForLog(reconnected));
    // The reconnected line is logged before onReconnecting(false) is raised, so seeing the line is
    // not enough and the second call is awaited too.
    ASSERT_TRUE(recorder.waitForReconnecting(2));
    EXPECT_THAT(recorder.reconnecting(), ElementsAre("true", "false"));
    // One entry although the session connected twice: onConnected belongs to the first connection
    // only.
    EXPECT_THAT(recorder.connected(), ElementsAre(hostPathText()));
    EXPECT_THAT(recorder.failures(), IsEmpty());
    // The new attempt handshakes afresh and asks for a keyframe again.
    EXPECT_GE(host.packetsOf(PacketType::Auth).size(), 2u);
}

TEST_F(ClientConnection, RetriesWithinTheWindowThenFailsForGood) {
    connect();
    // The host goes quiet: no pongs, and hellos are heard but not answered.
    host.setAnswerPings(false);
    host.setAnswerHellos(false);
    const auto moreHellos = [&](size_t than) {
        return host.waitUntil([than](ScriptedHost& h) { return h.hellosLocked() > than; });
    };
    // Taken before the loss, when no hellos are being sent, so that any higher count belongs to
    // the new attempt.
    size_t hellos = host.hellos();
    clock.advance(3 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForLog("Connection lost; reconnecting..."));
    // The loss is logged before beginAttempt runs. Moving the clock on the log line alone could
    // come before the new state is entered, and the 6.1 s would then not count towards its
    // time-out.
    ASSERT_TRUE(moreHellos(hellos));  // the new attempt is under way
    const std::string reason = "Host did not answer the handshake on " + hostPathText() + ".";
    clock.advance(6 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForLog("Reconnecting... (" + reason + ")"));
    EXPECT_THAT(recorder.failures(), IsEmpty());
    // After the first back-off (1 s) the next attempt starts; then the window runs out.
    hellos = host.hellos();
    // While a retry is pending no hello goes out, so a new one means the timer fired and another
    // attempt is in its handshake.
    ASSERT_TRUE(moreHellos(hellos));
    clock.advance(61 * kSecondNs);
    ASSERT_TRUE(recorder.waitForFailure());
    // Once the window has run out, fail passes on the reason of the last attempt, which is again
    // the unanswered handshake.
    EXPECT_THAT(recorder.failures(), ElementsAre(reason));
}

// The same refusal ends a first connection but not a reconnection: onAuthResult then calls fail,
// which schedules a retry while the window is open.
TEST_F(ClientConnection, LockMetWhileReconnectingIsRetriedWithinTheWindow) {
    connect();
    // Others' wrong PINs locked the host while this client was away.
    host.setAuthAnswer(
        [](const Packet&) { return std::vector<Packet>{ScriptedHost::authResult(false, 25)}; });
    // The lock is scripted only after the first connection, which therefore succeeds; silencing
    // the pongs then forces the reconnection that meets it.
    host.setAnswerPings(false);
    clock.advance(3 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForLog("Connection lost; reconnecting..."));
    host.setAnswerPings(true);
    ASSERT_TRUE(
        recorder.waitForLog("Reconnecting... (Too many wrong PINs: host locked for 25 s.)"));
    EXPECT_THAT(recorder.failures(), IsEmpty());
    // The lock ends: the next retry (after the back-off) gets in with the same PIN.
    host.setAuthAnswer(ScriptedHost::acceptPin(kTestPin));
    ASSERT_TRUE(recorder.waitForLog("Reconnected (" + hostPathText() + ", end-to-end encrypted)"));
    EXPECT_THAT(recorder.failures(), IsEmpty());
}

// Logs are counted after stop() has returned, so lines written up to then are allowed; destroying
// the client must add none.
TEST_F(ClientConnection, StopRaisesNoCallback) {
    connect();
    client->stop();
    const size_t logs = recorder.logs().size();
    client.reset();
    EXPECT_EQ(recorder.logs().size(), logs);
    EXPECT_THAT(recorder.failures(), IsEmpty());
}

}  // namespace
}  // namespace ov::test

namespace ov::test {
namespace {

// Whether a datagram came to the socket within the wait.
bool received(const UdpSocket& socket, int waitMs) {
    Bytes buffer(kReceiveBufferSize);
    DatagramSlot slot{buffer.data()};
    // A wait of 0 ms only polls. Receiving is tried only once the socket is readable, and the one
    // slot takes a single datagram even if more are queued.
    return socket.waitReadable(waitMs) && socket.receive({&slot, 1}) == 1;
}

// What a reply to the client needs: the token it checks and the address it sent from.
struct SeenConnect {
    uint64_t token = 0;
    Endpoint from;
};

// The first Connect that reaches the socket, skipping anything else.
std::optional<SeenConnect> awaitConnect(const UdpSocket& socket) {
    Bytes buffer(kReceiveBufferSize);
    for (;;) {
        DatagramSlot slot{buffer.data()};
        // The 5 s limit applies to each datagram, not to the whole search, and starts again after
        // each one skipped.
        if (!socket.waitReadable(5000) || socket.receive({&slot, 1}) != 1)
            return std::nullopt;
        // The type is checked before decoding, so only datagrams marked as Connect are decoded.
        if (peekWireType(buffer.data(), slot.size) == int(WireType::Connect))
            return SeenConnect{decodeWireMessage(buffer.data(), slot.size).token, slot.from};
    }
}

// A host ID as target, unlike the addresses used above, takes the client through Locating and
// Probing.
TEST_F(ClientConnection, AnIntroductionOfManyEndpointsIsProbedAtEightOfThem) {
    // A rendezvous server played by a socket, answering the Connect with twelve endpoints:
    // the client probes every 40 ms, so it keeps to the first eight.
    UdpSocket server;
    server.open(Endpoint{kLoopbackAddress, 0});
    std::vector<std::unique_ptr<UdpSocket>> sinks;
    std::vector<Endpoint> listed;
    // Each sink is opened on port 0, so the system picks a free port, and open returns it for the
    // list. Sink i and listed endpoint i belong together, which the check at the end relies on.
    for (int i = 0; i < 12; ++i) {
        sinks.push_back(std::make_unique<UdpSocket>());
        listed.push_back(
            Endpoint{kLoopbackAddress, sinks.back()->open(Endpoint{kLoopbackAddress, 0})});
    }
    ClientSession::Config config = lanConfig(formatHostId(generateIdentity().id));
    // An address with a port as the server makes the client use it as a rendezvous, so its first
    // message is the Connect awaited here.
    config.serverUrl = loopbackTarget(server.port());
    start(config);
    const std::optional<SeenConnect> connect = awaitConnect(server);
    ASSERT_TRUE(connect);
    // The first endpoint goes in the main field and the other eleven in the list. onIntroduce puts
    // them back in that order, so the limit cuts off the last four.
    const std::vector<Endpoint> more(listed.begin() + 1, listed.end());
    // The token must be the one from the Connect, or onIntroduce drops the message.
    ASSERT_TRUE(
        server.sendTo(connect->from, longIntroduce(connect->token, listed[0], more, false)));
    // Real time for about twelve rounds of probes at 40 ms each, so that a single missed round
    // does not decide the result.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t probed = 0;
    for (size_t i = 0; i < sinks.size(); ++i) {
        const bool got = received(*sinks[i], 0);
        probed += got ? 1 : 0;
        // Sinks 0 to 7 must have been probed and 8 to 11 left alone. The relayed path goes to the
        // server's socket and is not counted here.
        EXPECT_EQ(got, i < kMaxEndpointList) << i;
    }
    EXPECT_EQ(probed, kMaxEndpointList);
}

}  // namespace
}  // namespace ov::test

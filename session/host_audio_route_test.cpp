// The host's sound route: the current client's AudioRequest reaches the application, and
// audio packets reach that client only while it asks for sound.

#include <gtest/gtest.h>

#include <atomic>

#include "session/host_test_support.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::kTestPin;
using test::ScriptedClient;

// A host whose AudioRequests are recorded (the last mask, +1; 0 when none came).
struct AudioHost {
    AudioHost() {
        HostSession::Config config;
        config.serverUrl = {};
        config.initialPin = kTestPin;
        config.port = 0;
        HostSession::Callbacks c = events.callbacks();
        c.onAudioRequest = [this](uint8_t mask) {
            lastMask = int(mask) + 1;
            ++requests;
        };
        session = std::make_unique<HostSession>(std::move(config), std::move(c), SignalConnector{},
                                                HostSession::Timing{clock.function(), 50'000'000});
        session->start();
    }
    uint16_t port() const { return session->localPort(); }

    test::HostEvents events;
    test::SteppedClock clock;
    std::atomic<int> lastMask{0};
    std::atomic<int> requests{0};
    std::unique_ptr<HostSession> session;
};

void askForSound(ScriptedClient& client, uint8_t mask) {
    Packet p;
    p.type = uint8_t(PacketType::AudioRequest);
    p.audioCodecs = mask;
    client.sendPacket(p);
}

Bytes audioData(uint32_t sequence) {
    Packet p{.type = uint8_t(PacketType::AudioData), .payload = {0xFC, 0x01, 0x02}};
    p.audio = {1, sequence, 1234};
    return encodePacket(p);
}

TEST(HostAudioRoute, TheCurrentClientsRequestReachesTheApplication) {
    AudioHost host;
    ScriptedClient stranger(host.port());
    ASSERT_TRUE(stranger.handshake());
    askForSound(stranger, 3);  // handshaken but not admitted
    ASSERT_TRUE(stranger.sync());
    EXPECT_EQ(host.requests.load(), 0);

    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    askForSound(client, 3);
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(host.lastMask.load(), 3 + 1);
    askForSound(client, 0);
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(host.lastMask.load(), 0 + 1);
}

TEST(HostAudioRoute, AudioGoesOnlyToAClientThatAskedAndIsNeverResent) {
    AudioHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    host.session->sendAudio(audioData(0));  // not asked for yet
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.takePackets(PacketType::AudioData).empty());

    askForSound(client, 1);
    ASSERT_TRUE(client.sync());
    for (uint32_t i = 1; i <= 3; ++i)
        host.session->sendAudio(audioData(i));
    for (uint32_t i = 1; i <= 3; ++i) {
        std::optional<Packet> p = client.nextPacket(PacketType::AudioData);
        ASSERT_TRUE(p) << i;
        EXPECT_EQ(p->audio.sequence, i);
        EXPECT_EQ(p->payload, (Bytes{0xFC, 0x01, 0x02}));
    }
    // A NACK names video frames only: nothing of the audio comes back.
    client.nack(1, {0});
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.takePackets(PacketType::AudioData).empty());

    askForSound(client, 0);  // muted
    ASSERT_TRUE(client.sync());
    host.session->sendAudio(audioData(4));
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.takePackets(PacketType::AudioData).empty());
}

TEST(HostAudioRoute, ANewClientDoesNotInheritTheLastOnesRequest) {
    AudioHost host;
    ScriptedClient first(host.port());
    ASSERT_TRUE(first.connect(kTestPin));
    askForSound(first, 1);
    ASSERT_TRUE(first.sync());
    ScriptedClient second(host.port());
    ASSERT_TRUE(second.connect(kTestPin));
    host.session->sendAudio(audioData(9));
    ASSERT_TRUE(second.sync());
    EXPECT_TRUE(second.takePackets(PacketType::AudioData).empty());
    EXPECT_TRUE(first.takePackets(PacketType::AudioData).empty());
}

}  // namespace
}  // namespace ov

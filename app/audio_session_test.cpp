// The sound of a real session on loopback: a host session whose audio thread "captures" a
// tone, a client session whose viewer plays into a recording device, directly and through
// the fault proxy at 5 % loss. The tone must come out, lost frames concealed, at a delay
// that does not grow.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "app/host_audio.hpp"
#include "app/viewer_audio.hpp"
#include "audio/codec_test_support.hpp"
#include "audio/tone.hpp"
#include "session/client_session.hpp"
#include "session/host_session.hpp"
#include "tests/support/audio_fakes.hpp"
#include "tests/support/udp_fault_proxy.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPin = "246810";
constexpr double kToneHz = 1000;
constexpr int64_t kMs = 1'000'000;

struct SoundSession {
    explicit SoundSession(uint8_t hostCodecs) {
        HostSession::Config hc;
        hc.serverUrl = "";
        hc.initialPin = kPin;
        hc.port = 0;
        HostSession::Callbacks cb;
        cb.onAudioRequest = [this](uint8_t mask) { hostAudio->clientAsked(mask); };
        cb.onClientGone = [this] { hostAudio->clientGone(); };
        host = std::make_unique<HostSession>(hc, cb, SignalConnector{});
        HostAudio::Config ac;
        ac.codecs = hostCodecs;
        ac.openCapture = [] { return std::make_unique<test::ToneCapture>(kToneHz); };
        hostAudio = std::make_unique<HostAudio>(
            ac, [this](Bytes b) { host->sendAudio(std::move(b)); }, [](const std::string&) {});
        host->start();
        viewerAudio = std::make_unique<ViewerAudio>(
            ViewerAudio::Config{true, audioCodecsAvailable(),
                                [this](AudioPlayback::Fill fill) {
                                    auto d =
                                        std::make_unique<test::RecordingPlayback>(std::move(fill));
                                    device = d.get();
                                    return d;
                                },
                                false},
            [](const std::string&) {});
    }

    void connect(uint16_t port) {
        ClientSession::Config cc;
        cc.target = "127.0.0.1:" + std::to_string(port);
        cc.pin = kPin;
        cc.serverUrl = "";
        cc.codecMask = 1;
        cc.audioCodecs = viewerAudio->requestMask();
        ClientSession::Callbacks cb;
        cb.onAudio = [this](const Packet& p, int64_t offset) {
            viewerAudio->onPacket(p, test::audioSteadyNs(), offset);
        };
        client = std::make_unique<ClientSession>(cc, cb, SignalConnector{});
        client->start();
    }

    ~SoundSession() {
        client.reset();
        hostAudio->clientGone();  // the audio thread stops sending before the host goes
        host.reset();             // its callbacks reach hostAudio
        hostAudio.reset();
    }

    double toneOfLastSecond() const {
        if (device.load() == nullptr)
            return 0;
        const std::vector<float> sound = device.load()->recorded();
        if (sound.size() < 96'000)
            return 0;
        // In 50 ms pieces: a stretch of half a percent keeps the tone audible there.
        return tonePieces(std::span<const float>(sound.end() - 96'000, sound.end()), kToneHz);
    }

    std::unique_ptr<HostSession> host;
    std::unique_ptr<HostAudio> hostAudio;
    std::unique_ptr<ViewerAudio> viewerAudio;
    std::atomic<test::RecordingPlayback*> device{nullptr};
    std::unique_ptr<ClientSession> client;
};

// Delays of the last fill, once a second from second 2 on, for seconds seconds.
std::vector<int64_t> sampleDelays(SoundSession& s, int seconds) {
    std::this_thread::sleep_for(2s);
    std::vector<int64_t> delays;
    for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(1s);
        delays.push_back(s.viewerAudio->stats().lastDelayNs);
    }
    return delays;
}

void report(const char* name, const AudioReceiver::Stats& s) {
    std::printf(
        "%s: capture to speaker p50 %.1f ms, p95 %.1f ms (target %.1f ms); %llu frames "
        "decoded, %llu concealed\n",
        name, double(s.delayP50Ns) / 1e6, double(s.delayP95Ns) / 1e6, double(s.targetDelayNs) / 1e6,
        (unsigned long long)s.framesDecoded, (unsigned long long)s.framesConcealed);
}

TEST(AudioSession, AToneCrossesASessionOnLoopback) {
    const std::vector<uint8_t> codecs = test::workingAudioCodecs();
    if (codecs.empty())
        GTEST_SKIP() << test::kNoAudioEncoderText;
    for (uint8_t codec : codecs) {
        SCOPED_TRACE(int(codec));
        SoundSession s(codec == kAudioCodecOpus ? kAudioCodecOpusBit : kAudioCodecAacBit);
        s.connect(s.host->localPort());
        const std::vector<int64_t> delays = sampleDelays(s, 2);
        EXPECT_EQ(s.hostAudio->streamingCodec(), codec);
        EXPECT_GT(s.toneOfLastSecond(), 0.8);
        const AudioReceiver::Stats st = s.viewerAudio->stats();
        report(codec == kAudioCodecOpus ? "Opus on loopback" : "AAC on loopback", st);
        EXPECT_EQ(st.framesConcealed, 0u);
        EXPECT_EQ(st.streams, 1u);
        // Loopback adds nearly nothing: the frame, the device and the margin, and the waits
        // of a loaded test machine.
        EXPECT_LT(st.delayP95Ns, 200 * kMs);
    }
}

TEST(AudioSession, FivePercentLossIsConcealedAndTheDelayHolds) {
    const std::vector<uint8_t> codecs = test::workingAudioCodecs();
    if (codecs.empty())
        GTEST_SKIP() << test::kNoAudioEncoderText;
    SoundSession s(kAudioCodecOpusBit | kAudioCodecAacBit);
    test::UdpFaultProxy proxy(Endpoint{0x7F000001, s.host->localPort()}, 23);
    test::Faults faults;
    faults.dropPercent = 5;
    faults.jitterNs = 5 * kMs;
    faults.delayNs = 10 * kMs;
    proxy.setFaults(test::Direction::ToClient, faults);
    s.connect(proxy.endpoint().port);
    const std::vector<int64_t> delays = sampleDelays(s, 4);
    const AudioReceiver::Stats st = s.viewerAudio->stats();
    report("5 % loss", st);
    EXPECT_GT(s.toneOfLastSecond(), 0.7);  // the tone goes on through the concealment
    const double lost = double(st.framesConcealed) / double(st.framesConcealed + st.framesDecoded);
    EXPECT_GT(lost, 0.02);
    EXPECT_LT(lost, 0.09);
    // No growing delay: the last samples stay within 25 ms of one another.
    const auto [low, high] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_LT(*high - *low, 25 * kMs);
}

}  // namespace
}  // namespace ov

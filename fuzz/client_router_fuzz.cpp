// Arbitrary datagrams into a connected client session's router, as if from the host on its
// path, through the rendezvous server's relay, from the server itself or from a stranger; one
// mode seals the input with the host's side of the channel, so the sealed dispatch (video
// fragments into the assembler, pongs, transfers, lists, flags, Bye) is reached too. The
// session's loop is never started: everything runs on this thread, in input order, and the
// connection tick, the video service and the statistics run between inputs on a clock that
// the input moves. Nothing may crash or throw.
//
// Input: records of one control byte, a 16-bit big-endian length and that many bytes.
// Control: bits 0-2 the source (0 host raw, 1 host sealed, 2 relayed raw, 3 relayed sealed,
// 4 server, 5 stranger, 6-7 host sealed); bits 3-6 move the clock by that many times 4 ms
// first; bit 7 runs the timers afterwards. Sound packets go into a real AudioReceiver, which a
// device drains after every record.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "audio/audio_receiver.hpp"
#include "crypto/handshake.hpp"
#include "crypto/secure_channel.hpp"
#include "fuzz/loopback_only.hpp"
#include "net/path.hpp"
#include "net/rendezvous.hpp"
#include "session/client_session.hpp"
#include "session/client_session_impl.hpp"
#include "wire/byte_codec.hpp"

namespace {

using namespace ov;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr Endpoint kHost{kLoopback, 9};  // the discard port: replies go nowhere
constexpr Endpoint kServer{kLoopback, 21116};
constexpr Endpoint kStranger{0x7F000002, 4000};
constexpr uint64_t kToken = 0x1234567890ABCDEF >> 1;
constexpr uint64_t kStepNs = 4'000'000;

SessionKeys fixedKeys() {
    SessionKeys keys;
    for (size_t i = 0; i < keys.clientToHost.size(); ++i) {
        keys.clientToHost[i] = static_cast<uint8_t>(i);
        keys.hostToClient[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return keys;
}

struct Harness {
    explicit Harness(uint64_t* clock) {
        ClientSession::Config config;
        config.target = "127.0.0.1:9";
        config.pin = "123456";
        config.serverUrl = "127.0.0.1:21116";
        ClientSession::Callbacks callbacks;
        callbacks.onFrame = [](const EncodedFrame&, const VideoHeader&) { return true; };
        // The sound goes on into a real receiver and jitter buffer, which a device drains
        // after each record.
        callbacks.onAudio = [this, clock](const Packet& packet, int64_t hostMinusLocalNs) {
            audio.setClockOffset(hostMinusLocalNs);
            audio.onPacket(packet, static_cast<int64_t>(*clock));
        };
        ClientSession::Timing timing{[clock] { return static_cast<int64_t>(*clock); }};
        impl = std::make_shared<ClientSession::Impl>(config, callbacks, SignalConnector{}, timing);
        impl->self = impl;
        const SessionKeys keys = fixedKeys();
        impl->channel = std::make_unique<SecureChannel>(keys.clientToHost, keys.hostToClient);
        host = std::make_unique<SecureChannel>(keys.hostToClient, keys.clientToHost);
        impl->rendezvous = kServer;
        impl->token = kToken;
        impl->hostPath = Path::direct(kHost);
        impl->setUpTransfers();
        impl->setState(ClientState::Connected);
        impl->connectedAt = impl->lastDataAt = *clock;
    }

    // Drains what a 10 ms device would: bounded, finite output whatever came in.
    void playSound(uint64_t clock) {
        audio.fill(sound, static_cast<int64_t>(clock), 10'000'000);
        for (float v : sound)
            if (!std::isfinite(v))
                std::abort();
    }

    AudioReceiver audio;
    std::vector<float> sound = std::vector<float>(2 * 480);
    std::shared_ptr<ClientSession::Impl> impl;
    std::unique_ptr<SecureChannel> host;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t clock = 1'000'000'000'000;
    Harness h(&clock);
    ByteReader in(data, size);
    try {
        while (in.remaining()) {
            const uint8_t control = in.readU8();
            const std::string text = in.readString16();
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                                 text.size());
            clock += ((control >> 3) & 15) * kStepNs;
            const int source = control & 7;
            const bool sealed = source == 1 || source == 3 || source >= 6;
            const Bytes datagram =
                sealed ? sealPacket(*h.host, bytes) : Bytes(bytes.begin(), bytes.end());
            switch (source) {
                case 2:
                case 3: {
                    const Bytes relayed = wrapRelay(kToken, datagram);
                    h.impl->onDatagram(relayed, kServer);
                    break;
                }
                case 4: {
                    const Bytes toLoopback = fuzz::keepOnLoopback(datagram);
                    h.impl->onDatagram(toLoopback, kServer);
                    break;
                }
                case 5:
                    h.impl->onDatagram(datagram, kStranger);
                    break;
                default:
                    h.impl->onDatagram(datagram, kHost);
                    break;
            }
            h.playSound(clock);
            if (control & 0x80) {
                h.impl->connectionTick();
                h.impl->videoService();
                h.impl->statsTick();
            }
        }
    } catch (const DecodeError&) {
        // the input ran out inside a record
    }
    return 0;
}

// Arbitrary datagrams into a running host session's router, as if from the rendezvous server,
// a handshaken peer or strangers; one mode seals the input as a session packet of the
// handshaken peer, so the sealed dispatch and the PIN check are reached too. After every
// input the peer table holds only handshaken peers, within its cap, and the time-out sweep
// empties it; the rate controller's target stays within its bounds whatever the reports say.
//
// The limits on punching, hellos and probes follow the fake clock: with the top bit of byte 0
// set, the clock first moves by its low seven bits in milliseconds, so buckets run dry and
// refill at every pace. A new key on the admitted peer's path stays pending beside its channel.
//
// Input: byte 0 picks the source (and whether to seal) and the clock step, the rest is the
// datagram.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypto/handshake.hpp"
#include "crypto/handshake_error.hpp"
#include "crypto/secure_channel.hpp"
#include "fuzz/loopback_only.hpp"
#include "net/udp_socket.hpp"
#include "session/access_control.hpp"
#include "session/host_session.hpp"
#include "session/host_session_access.hpp"
#include "wire/wire_message.hpp"

namespace {

using namespace ov;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kStrangerAddress = 0x7F000002;  // 127.0.0.2
constexpr int kReplyWaitMs = 5000;
constexpr int64_t kPastTimeout = 7'000'000'000;
// Five wrong PINs lock everyone out for up to an hour of the fake clock; each sweep lets the
// longest lock and its failure window run out, or the admitted dispatch would go unreached.
constexpr int64_t kPastLock = int64_t(kMaxLockSeconds * kNanosPerSecond + kFailureWindowNs);
constexpr size_t kInputsPerSweep = 128;

void check(bool ok) {
    if (!ok)
        std::abort();
}

struct Harness {
    Harness() {
        server.open(0);
        peer.open(0);
        HostSession::Config config;
        config.serverUrl = "127.0.0.1:" + std::to_string(server.port());
        config.initialPin = "123456";
        config.port = 0;
        host = std::make_unique<HostSession>(config, HostSession::Callbacks{}, SignalConnector{},
                                             HostSession::Timing{[this] { return clock.load(); }});
        host->start();
        registered();
        handshake();
    }

    // The server's answer to the first Register, so that its introductions count from the
    // first input on.
    void registered() {
        WireMessage answer;
        answer.type = uint8_t(WireType::PublicEndpoint);
        answer.endpoint = hostEndpoint();
        const Bytes d = encodeWireMessage(answer);
        HostSessionAccess::onLoop(
            *host, [&](HostSession::Impl& impl) { impl.onDatagram(d, serverEndpoint()); });
    }

    Endpoint hostEndpoint() const { return {kLoopback, host->localPort()}; }
    Endpoint serverEndpoint() const { return {kLoopback, server.port()}; }
    Endpoint peerEndpoint() const { return {kLoopback, peer.port()}; }

    // A real handshake from the peer socket, so that sealed inputs open.
    void handshake() {
        EphemeralKeyPair key = makeEphemeralKeyPair();
        const Bytes hello = encodeWireMessage(makeHandshakeHello(key));
        std::vector<uint8_t> buffer(kReceiveBufferSize);
        for (;;) {
            check(peer.sendTo(hostEndpoint(), hello));
            check(peer.waitReadable(kReplyWaitMs));
            DatagramSlot slot{buffer.data()};
            if (peer.receive(std::span(&slot, 1)) != 1)
                continue;
            if (peekWireType(slot.data, slot.size) != int(WireType::HandshakeReply))
                continue;  // a probe answer or a leftover from earlier inputs
            try {
                const HandshakeResult result =
                    finishHandshake(key, decodeWireMessage(slot.data, slot.size), "");
                channel = std::make_unique<SecureChannel>(result.keys.clientToHost,
                                                          result.keys.hostToClient);
                return;
            } catch (const HandshakeError&) {
                // the answer to a hello of an earlier input, made for another key
            }
        }
    }

    void feed(const uint8_t* data, size_t size) {
        if (size == 0)
            return;
        uint8_t mode = data[0];
        if (mode & 0x80) {
            clock += int64_t(mode & 0x7F) * 1'000'000;
            mode &= 0x7F;
        }
        Bytes datagram(data + 1, data + size);
        Endpoint from;
        switch (mode % 5) {
            case 0:
                from = serverEndpoint();
                datagram = fuzz::keepOnLoopback(std::move(datagram));
                break;
            case 1:
                from = peerEndpoint();
                break;
            case 2:
                from = peerEndpoint();
                datagram = sealPacket(*channel, datagram);
                break;
            default:
                from = Endpoint{kStrangerAddress, uint16_t(40000 + mode)};
                break;
        }
        HostSessionAccess::onLoop(*host, [&](HostSession::Impl& impl) {
            impl.onDatagram(datagram, from);
            check(impl.peers.size() <= kMaxPeers);
            for (const auto& [path, entry] : impl.peers) {
                check(entry.channel != nullptr && entry.path == path);
                // Only an admitted channel has a handshake waiting beside it.
                check(!entry.pending || (entry.authenticated && entry.pending->channel));
            }
            check(impl.punchBudget.runs() <= PunchLimits{}.maxRuns);
            check(!impl.currentClient || impl.peers.count(*impl.currentClient) == 1);
            check(impl.retransmit.frameCount() == 0);  // nobody sends frames here
            // Whatever the reports say, the rate stays within its bounds.
            if (impl.congestion.controller) {
                const int64_t target = impl.congestion.controller->targetBitsPerSecond();
                check(target >= impl.config.minBitsPerSecond &&
                      target <= impl.config.maxBitsPerSecond);
                check(impl.congestion.pacer.rateBitsPerSecond() >= Pacer::kMinBitsPerSecond);
            }
        });
        if (++inputs % kInputsPerSweep == 0)
            sweep();
    }

    // Everyone falls silent, and any lock ends: the sweep leaves nothing, then the peer
    // handshakes afresh.
    void sweep() {
        clock += kPastTimeout + kPastLock;
        HostSessionAccess::onLoop(*host, [](HostSession::Impl& impl) {
            impl.timeoutSweep();
            check(impl.peers.empty() && !impl.currentClient);
        });
        handshake();
    }

    std::atomic<int64_t> clock{1'000'000'000'000};
    UdpSocket server;  // stands where the rendezvous server is; never answers
    UdpSocket peer;
    std::unique_ptr<HostSession> host;
    std::unique_ptr<SecureChannel> channel;
    size_t inputs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* harness = new Harness;  // lives for the process, like the fuzzer
    harness->feed(data, size);
    return 0;
}

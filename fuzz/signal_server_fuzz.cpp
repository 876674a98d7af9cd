// The signaling server's routing fed arbitrary messages from five connections (a host with a
// real identity, two clients for it, a host claiming an ID it cannot prove, a client for an
// ID nobody holds) that come and go as time moves on: nothing may crash, only connected
// peers may be written to, every message written must be a JSON object, and the tables must
// stay small. The request-target parser gets the same bytes.
//
// Input: records of one control byte, a 16-bit big-endian length and that many bytes.
// Control: bits 0-2 the peer (mod 5); bits 3-4 the action: a message, (re)connect,
// disconnect, the auth deadline; bit 5 sends the host's correctly signed auth for its last
// challenge instead of the bytes; bit 6 moves the clock on by the length in seconds; bit 7
// sends an answer to the last offer forwarded to that peer, with the bytes as its candidate.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/ed25519.hpp"
#include "crypto/identity.hpp"
#include "servers/signal/signal_hub.hpp"
#include "servers/signal/signal_path.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"
#include "wire/byte_codec.hpp"

namespace {

constexpr size_t kPeers = 5;
constexpr size_t kMaxPending = 4096;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "signal server: %s\n", what);
        std::abort();
    }
}

class FuzzPeer : public ov::SignalPeer {
  public:
    void sendText(std::string text) override {
        require(connected, "wrote to a connection that is gone");
        const ov::Json message = ov::parseJson(text);
        require(message.kind == ov::Json::Kind::Object, "wrote something other than an object");
        const std::string nonce = ov::readChallenge(message).nonce;
        if (!nonce.empty())
            lastNonce = nonce;
        const std::string sid = ov::signalString(message, "sid");
        if (!sid.empty())
            lastSid = sid;
    }
    void closeWith(ov::SignalCloseCode, std::string) override {
        require(connected, "closed a connection that is gone");
    }
    const std::string& remote() const override { return address; }

    bool connected = false;
    std::string lastNonce;
    std::string lastSid;  // of the last forwarded offer
    std::string address = "10.0.0.1:5000";
};

const ov::Identity& hostIdentity() {
    static const ov::Identity identity = [] {
        ov::Key32 seed{};
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<uint8_t>(0x11 * (i + 1));
        return ov::identityFromSeed(seed);
    }();
    return identity;
}

void connect(ov::SignalHub& hub, FuzzPeer& peer, size_t index) {
    const std::string& id = hostIdentity().id;
    peer.connected = true;
    peer.lastNonce.clear();
    peer.lastSid.clear();
    switch (index) {
        case 0:
            hub.hostConnected(peer, id);
            break;
        case 3:
            hub.hostConnected(peer, "ZZZZZZZZZZ");
            break;
        case 4:
            hub.clientConnected(peer, "ABCDEFGHJK");
            break;
        default:
            hub.clientConnected(peer, id);
            break;
    }
}

std::string signedAuth(const FuzzPeer& host) {
    const ov::Identity& identity = hostIdentity();
    const std::vector<uint8_t> message = ov::signalAuthMessage(identity.id, host.lastNonce);
    return ov::makeAuth(identity.publicKey,
                        ov::ed25519Sign(identity.seed, message.data(), message.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ov::ByteReader in(data, size);
    std::array<FuzzPeer, kPeers> peers;
    ov::SignalHub hub([](const std::string&) {});
    auto now = ov::SignalHub::Clock::time_point{} + std::chrono::hours(1);
    try {
        while (in.remaining()) {
            const uint8_t control = in.readU8();
            const std::string bytes = in.readString16();
            (void)ov::parseSignalPath(bytes);
            const size_t index = (control & 7) % kPeers;
            FuzzPeer& peer = peers[index];
            if (control & 0x40)
                now += std::chrono::seconds(bytes.size());
            switch ((control >> 3) & 3) {
                case 0:
                    if (peer.connected)
                        hub.onMessage(peer,
                                      (control & 0x20)   ? signedAuth(peer)
                                      : (control & 0x80) ? ov::makeAnswer(peer.lastSid, {bytes})
                                                         : bytes,
                                      now);
                    break;
                case 1:
                    if (peer.connected)
                        hub.disconnected(peer);
                    peer.connected = false;
                    connect(hub, peer, index);
                    break;
                case 2:
                    if (peer.connected)
                        hub.disconnected(peer);
                    peer.connected = false;
                    break;
                default:
                    if (peer.connected)
                        hub.authDeadline(peer);
                    break;
            }
            require(hub.onlineHosts() <= 1, "more hosts online than can prove an ID");
            require(hub.pendingExchanges() <= kMaxPending, "too many pending offers");
        }
    } catch (const ov::DecodeError&) {
        // the input ran out inside a record
    }
    for (FuzzPeer& peer : peers) {
        if (peer.connected)
            hub.forget(peer);
        peer.connected = false;
    }
    return 0;
}

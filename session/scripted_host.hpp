#pragma once
// A host that speaks the session protocol on a real loopback socket (handshake, PIN answer,
// pongs, frames) as a test tells it to. The test thread and the loop thread share its state
// under one monitor.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/handshake.hpp"
#include "crypto/identity.hpp"
#include "crypto/secure_channel.hpp"
#include "net/endpoint_text.hpp"
#include "net/event_loop.hpp"
#include "session/client_test_basics.hpp"
#include "tests/support/monitor.hpp"
#include "wire/packet.hpp"
#include "wire/video_frame.hpp"
#include "wire/wire_message.hpp"

namespace ov::test {

// A host that speaks just enough of the session protocol, as the test scripts it.
class ScriptedHost {
  public:
    // What the host answers to an Auth, in order; nothing leaves it unanswered.
    using AuthAnswer = std::function<std::vector<Packet>(const Packet& auth)>;

    explicit ScriptedHost(uint16_t port = 0, Identity identity = generateIdentity())
        : identity_(std::move(identity)), loop_(port) {
        loop_.start([this](std::span<const uint8_t> d, const Endpoint& from) {
            onDatagram(d.data(), d.size(), from);
        });
    }
    ~ScriptedHost() { loop_.stop(); }

    const Identity& identity() const { return identity_; }
    uint16_t port() const { return loop_.localPort(); }
    Endpoint endpoint() const { return {kLoopbackAddress, port()}; }
    std::string target() const { return loopbackTarget(port()); }

    static Packet authResult(bool accepted, uint16_t lockSeconds = 0) {
        Packet p;
        p.type = static_cast<uint8_t>(PacketType::AuthResult);
        p.accepted = accepted;
        p.lockSeconds = lockSeconds;
        return p;
    }
    // Accepts exactly this PIN, refuses anything else without a lock.
    static AuthAnswer acceptPin(std::string pin) {
        return
            [pin](const Packet& auth) { return std::vector<Packet>{authResult(auth.pin == pin)}; };
    }

    void setAuthAnswer(AuthAnswer answer) {
        m_.locked([&] { authAnswer_ = std::move(answer); });
    }
    void setAnswerHellos(bool on) {
        m_.locked([&] { answerHellos_ = on; });
    }
    void setAnswerPings(bool on) {
        m_.locked([&] { answerPings_ = on; });
    }
    // Drops everything that arrives.
    void setDeaf(bool on) {
        m_.locked([&] { deaf_ = on; });
    }

    // Sealed to the client of the latest handshake.
    void send(const Packet& packet) {
        std::lock_guard lock(m_.mutex());
        sendLocked(packet);
    }
    void sendFrame(uint32_t frameId, bool keyframe, const Bytes& payload, uint64_t captureTime,
                   uint64_t encodeTime) {
        std::lock_guard lock(m_.mutex());
        for (const IndexedPacket& p :
             fragmentFrame(frameId, 1, keyframe, kFecGroup, captureTime, encodeTime, encodeTime,
                           payload, kFragmentPayload))
            sendPlainLocked(p.bytes);
    }
    // A hello answered from another socket than the one the client talks to.
    void answerFrom(EventLoop& other) {
        std::lock_guard lock(m_.mutex());
        if (!lastHello_)
            return;
        HandshakeAnswer a = answerHandshake(identity_, lastHello_->ephemeralKey);
        other.send(*client_, encodeWireMessage(a.reply));
    }

    // A reply to the last hello, from this host's socket, whose signature does not verify:
    // what anyone who sees the hello can forge.
    void answerForged() {
        std::lock_guard lock(m_.mutex());
        if (!lastHello_)
            return;
        HandshakeAnswer a = answerHandshake(identity_, lastHello_->ephemeralKey);
        a.reply.signature[0] ^= 0x01;
        loop_.send(*client_, encodeWireMessage(a.reply));
    }

    bool waitUntil(std::function<bool(ScriptedHost&)> pred) {
        return m_.waitUntil([&] { return pred(*this); });
    }
    // Under the lock, inside waitUntil's predicate, or through the copies below.
    size_t countLocked(PacketType type) const {
        size_t n = 0;
        for (const Packet& p : packets_)
            if (p.type == static_cast<uint8_t>(type))
                ++n;
        return n;
    }
    size_t hellosLocked() const { return hellos_; }
    bool waitForPacket(PacketType type, size_t n = 1) {
        return m_.waitUntil([&] { return countLocked(type) >= n; });
    }
    std::vector<Packet> packets() {
        return m_.locked([&] { return packets_; });
    }
    std::vector<Packet> packetsOf(PacketType type) {
        std::vector<Packet> out;
        for (Packet& p : packets())
            if (p.type == static_cast<uint8_t>(type))
                out.push_back(std::move(p));
        return out;
    }
    size_t hellos() {
        return m_.locked([&] { return hellos_; });
    }
    Digest32 transcript() {
        return m_.locked([&] { return transcript_; });
    }
    std::optional<Endpoint> client() {
        return m_.locked([&] { return client_; });
    }

  private:
    void onDatagram(const uint8_t* data, size_t size, const Endpoint& from) {
        std::lock_guard lock(m_.mutex());
        if (deaf_)
            return;
        const int type = peekWireType(data, size);
        if (type == static_cast<int>(WireType::Sealed)) {
            onSealedLocked(data, size, from);
        } else if (type >= 0) {
            try {
                onMessageLocked(decodeWireMessage(data, size), from);
            } catch (const DecodeError&) {
            }
        }
        m_.notify();
    }
    void onMessageLocked(const WireMessage& m, const Endpoint& from) {
        if (m.type == static_cast<uint8_t>(WireType::Probe) && !m.isReply) {
            WireMessage reply = m;
            reply.isReply = true;
            loop_.send(from, encodeWireMessage(reply));
            return;
        }
        if (m.type != static_cast<uint8_t>(WireType::HandshakeHello))
            return;
        ++hellos_;
        lastHello_ = m;
        client_ = from;
        if (!answerHellos_)
            return;
        if (!(channel_ && clientKey_ == m.ephemeralKey)) {
            HandshakeAnswer a = answerHandshake(identity_, m.ephemeralKey);
            channel_ = std::make_unique<SecureChannel>(a.keys.hostToClient, a.keys.clientToHost);
            clientKey_ = m.ephemeralKey;
            transcript_ = transcriptHash(m.ephemeralKey, a.reply.ephemeralKey, identity_.publicKey);
            cachedReply_ = encodeWireMessage(a.reply);
        }
        loop_.send(from, cachedReply_);
    }
    void onSealedLocked(const uint8_t* data, size_t size, const Endpoint& from) {
        if (!channel_ || !client_ || from != *client_)
            return;
        auto plain = openPacket(*channel_, data, size);
        if (!plain)
            return;
        Packet p;
        try {
            p = decodePacket(*plain);
        } catch (const DecodeError&) {
            return;
        }
        packets_.push_back(p);
        if (p.type == static_cast<uint8_t>(PacketType::Ping) && answerPings_) {
            Packet pong;
            pong.type = static_cast<uint8_t>(PacketType::Pong);
            pong.echoTime = p.echoTime;
            pong.hostTime = static_cast<uint64_t>(steadyNs());
            sendLocked(pong);
        } else if (p.type == static_cast<uint8_t>(PacketType::Auth) && authAnswer_) {
            for (const Packet& answer : authAnswer_(p))
                sendLocked(answer);
        }
    }
    void sendLocked(const Packet& packet) { sendPlainLocked(encodePacket(packet)); }
    void sendPlainLocked(const Bytes& plain) {
        if (channel_ && client_)
            loop_.send(*client_, sealPacket(*channel_, plain));
    }

    Identity identity_;
    Monitor m_;
    AuthAnswer authAnswer_ = acceptPin(kTestPin);
    bool answerHellos_ = true;
    bool answerPings_ = true;
    bool deaf_ = false;
    std::optional<WireMessage> lastHello_;
    std::optional<Endpoint> client_;
    std::unique_ptr<SecureChannel> channel_;
    Key32 clientKey_{};
    Digest32 transcript_{};
    Bytes cachedReply_;
    size_t hellos_ = 0;
    std::vector<Packet> packets_;
    EventLoop loop_;  // last: stops before the state its handler touches goes
};

}  // namespace ov::test

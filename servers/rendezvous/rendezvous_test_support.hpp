#pragma once
// Helpers for the server tests: a plain UDP peer on 127.0.0.1 that sends and awaits envelope
// messages, identities from fixed seeds, and a clock the test moves by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/identity.hpp"
#include "net/rendezvous.hpp"
#include "net/udp_socket.hpp"
#include "servers/rendezvous/rendezvous_server.hpp"
#include "wire/wire_message.hpp"

namespace ov::test {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kGenerousWaitMs = 10'000;  // passing tests never wait this long
constexpr int64_t kNanosPerMilli = 1'000'000;

inline int64_t seconds(double s) {
    return int64_t(s * 1e9);
}

inline std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Moved only by the test; read by both server loops.
class ManualClock {
  public:
    RendezvousClock clock() {
        return RendezvousClock{[this] { return steady_.load(); }, [this] { return unix_.load(); }};
    }
    void advance(int64_t ns) {
        steady_ += ns;
        unix_ += uint64_t(ns / kNanosPerMilli);
    }
    uint64_t unixMs() const { return unix_.load(); }
    int64_t steadyNs() const { return steady_.load(); }

  private:
    std::atomic<int64_t> steady_{seconds(1000)};
    std::atomic<uint64_t> unix_{1'767'225'600'000};  // 2026-01-01T00:00:00Z
};

inline Identity identityNumber(uint8_t n) {
    Key32 seed;
    seed.fill(n);
    return identityFromSeed(seed);
}

// What a host or a client answers to the server's check of a relay side (a Probe inside a
// Relay): the probe echoed as a reply on the same relay; nothing for any other datagram.
inline std::optional<Bytes> answerToCheck(std::span<const uint8_t> datagram) {
    const std::optional<uint64_t> token = relayToken(datagram.data(), datagram.size());
    if (!token)
        return std::nullopt;
    WireMessage probe;
    try {
        probe = decodeWireMessage(datagram.subspan(kRelayHeaderSize));
    } catch (const DecodeError&) {
        return std::nullopt;
    }
    if (probe.type != uint8_t(WireType::Probe) || probe.isReply)
        return std::nullopt;
    probe.isReply = true;
    return wrapRelay(*token, encodeWireMessage(probe));
}

struct Datagram {
    Bytes bytes;
    Endpoint from;
};

// One UDP socket; receives are polled on the test thread, so "nothing waiting" is exact once
// a later answer from the same server has arrived elsewhere.
class Peer {
  public:
    explicit Peer(uint32_t address = kLoopback) : address_(address) {
        socket_.open(Endpoint{address, 0});
    }

    Endpoint endpoint() const { return Endpoint{address_, socket_.port()}; }

    void send(const Endpoint& to, std::span<const uint8_t> bytes) const {
        ASSERT_TRUE(socket_.sendTo(to, bytes));
    }
    void send(const Endpoint& to, const WireMessage& m) const { send(to, encodeWireMessage(m)); }

    std::optional<Datagram> receive(int timeoutMs = kGenerousWaitMs) {
        std::vector<uint8_t> buffer(kReceiveBufferSize);
        DatagramSlot slot{buffer.data()};
        if (!socket_.waitReadable(timeoutMs) || socket_.receive({&slot, 1}) != 1) {
            return std::nullopt;
        }
        buffer.resize(slot.size);
        return Datagram{std::move(buffer), slot.from};
    }
    // The next datagram decoded; a test failure if none comes or it does not decode.
    WireMessage receiveMessage() {
        auto d = receive();
        if (!d) {
            ADD_FAILURE() << "no datagram arrived";
            return {};
        }
        return decodeWireMessage(d->bytes);
    }
    bool nothingWaiting() const { return !socket_.waitReadable(0); }

  private:
    uint32_t address_;
    UdpSocket socket_;
};

inline WireMessage connectMessage(const std::string& hostId, uint64_t token,
                                  std::vector<Endpoint> candidates = {}) {
    WireMessage m;
    m.type = uint8_t(WireType::Connect);
    m.hostId = hostId;
    m.token = token;
    m.endpoints = std::move(candidates);
    return m;
}

// A first relayed datagram is held back: the server checks both sides, which answer.
inline void confirmRelay(const Endpoint& server, Peer& host, Peer& client, uint64_t token) {
    client.send(server, wrapRelay(token, bytesOf("held back")));
    for (Peer* side : {&host, &client}) {
        const auto check = side->receive();
        ASSERT_TRUE(check);
        const std::optional<Bytes> answer = answerToCheck(check->bytes);
        ASSERT_TRUE(answer) << "a check, not the datagram itself";
        side->send(server, *answer);
    }
}

}  // namespace ov::test

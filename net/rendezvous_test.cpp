#include "net/rendezvous.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crypto/ed25519.hpp"
#include "net/event_loop.hpp"
#include "net/local_addresses.hpp"
#include "net/loop_test_support.hpp"
#include "net/udp_socket.hpp"
#include "wire/wire_message.hpp"

namespace ov {
namespace {

using test::kLoopback;

Identity fixedIdentity() {
    Key32 seed;
    seed.fill(0x2A);
    return identityFromSeed(seed);
}

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(RegisterSignatureInput, LabelIdAndBigEndianTimestamp) {
    const auto input = registerSignatureInput("CSM7NBFRCA", 0x0102030405060708);
    const std::string want =
        std::string("OVREG") + "CSM7NBFRCA" + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    EXPECT_EQ(std::string(input.begin(), input.end()), want);
}

TEST(MakeRegister, SignedOverLabelIdAndTimestamp) {
    const Identity id = fixedIdentity();
    const uint64_t ts = 1'767'225'600'123;
    std::vector<Endpoint> candidates;
    for (uint16_t i = 1; i <= 10; ++i) {
        candidates.push_back(Endpoint{0x0A000000u + i, 9000});
    }
    const WireMessage m = decodeWireMessage(makeRegister(id, ts, candidates));
    EXPECT_EQ(m.type, uint8_t(WireType::Register));
    EXPECT_EQ(m.hostId, id.id);
    EXPECT_EQ(m.identityKey, id.publicKey);
    EXPECT_EQ(m.timestamp, ts);
    EXPECT_EQ(m.endpoints, std::vector<Endpoint>(candidates.begin(), candidates.begin() + 8))
        << "at most 8 candidates are written";

    // The signed message, spelled out independently of registerSignatureInput.
    std::string message = "OVREG" + id.id;
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(char(ts >> shift));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    EXPECT_TRUE(ed25519Verify(id.publicKey, bytes, message.size(), m.signature));
    message[5] ^= 1;
    EXPECT_FALSE(ed25519Verify(id.publicKey, bytes, message.size(), m.signature));
}

TEST(MakeRegister, NowWithTheLocalCandidates) {
    const Identity id = fixedIdentity();
    const uint64_t before = unixTimeMs();
    const WireMessage m = decodeWireMessage(makeRegister(id, 9000));
    EXPECT_GE(m.timestamp, before);
    EXPECT_LE(m.timestamp, unixTimeMs());
    auto local = localCandidates(9000);
    local.resize(std::min(local.size(), kMaxEndpointList));
    EXPECT_EQ(m.endpoints, local);
}

TEST(Relay, WrapMatchesTheCodecAndUnwrapsToTheRelayPath) {
    const Endpoint server{0xCB007105, 21116};  // 203.0.113.5
    for (const Bytes& inner : {bytesOf("4F560116 probe"), Bytes{}, Bytes(1200, 0x5A)}) {
        const Bytes wrapped = wrapRelay(0x7FFF'0000'1234'5678, inner);
        WireMessage record;
        record.type = uint8_t(WireType::Relay);
        record.token = 0x7FFF'0000'1234'5678;
        record.data = inner;
        EXPECT_EQ(wrapped, encodeWireMessage(record));

        const auto relayed = unwrapRelay(wrapped.data(), wrapped.size(), server);
        ASSERT_TRUE(relayed);
        EXPECT_EQ(relayed->path, Path::relayed(server, 0x7FFF'0000'1234'5678));
        EXPECT_EQ(Bytes(relayed->datagram.begin(), relayed->datagram.end()), inner);
        EXPECT_EQ(relayed->datagram.data(), wrapped.data() + kRelayHeaderSize) << "borrowed";
    }
}

TEST(Relay, AnythingButARelayDoesNotUnwrap) {
    const Endpoint server{0xCB007105, 21116};
    Bytes relay = wrapRelay(1, bytesOf("x"));
    Bytes shortRelay(relay.begin(), relay.begin() + kRelayHeaderSize - 1);
    Bytes probe = encodeWireMessage(WireMessage{.type = uint8_t(WireType::Probe), .token = 1});
    Bytes badVersion = relay;
    badVersion[2] = 2;
    for (const Bytes& b : {shortRelay, probe, badVersion, Bytes{}}) {
        EXPECT_FALSE(unwrapRelay(b.data(), b.size(), server));
        EXPECT_FALSE(relayToken(b.data(), b.size()));
    }
    EXPECT_EQ(relayToken(relay.data(), relay.size()), 1u);
}

class SendOnPathTest : public ::testing::Test {
  protected:
    SendOnPathTest() : loop_(0) { peer_.open(0); }

    Bytes receiveAtPeer(Endpoint* from) {
        Bytes buffer(kReceiveBufferSize);
        DatagramSlot slot{buffer.data()};
        EXPECT_TRUE(peer_.waitReadable(10'000));
        EXPECT_EQ(peer_.receive({&slot, 1}), 1u);
        buffer.resize(slot.size);
        *from = slot.from;
        return buffer;
    }

    EventLoop loop_;  // not started: sending needs no loop thread
    UdpSocket peer_;
};

TEST_F(SendOnPathTest, DirectPathSendsTheDatagramAsItIs) {
    const Bytes datagram = bytesOf("OV\x01\x16 direct");
    ASSERT_TRUE(sendOnPath(loop_, Path::direct({kLoopback, peer_.port()}), datagram));
    Endpoint from;
    EXPECT_EQ(receiveAtPeer(&from), datagram);
    EXPECT_EQ(from, (Endpoint{kLoopback, loop_.localPort()}));
}

TEST_F(SendOnPathTest, RelayPathWrapsForTheServer) {
    // The peer socket stands in for the rendezvous server.
    const Path path = Path::relayed({kLoopback, peer_.port()}, 0x55);
    const Bytes datagram = bytesOf("OV\x01\x22 sealed");
    ASSERT_TRUE(sendOnPath(loop_, path, datagram));
    Endpoint from;
    const Bytes got = receiveAtPeer(&from);
    EXPECT_EQ(got, wrapRelay(0x55, datagram));
    const auto relayed = unwrapRelay(got.data(), got.size(), path.endpoint);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->path, path);
    EXPECT_EQ(Bytes(relayed->datagram.begin(), relayed->datagram.end()), datagram);
}

}  // namespace
}  // namespace ov

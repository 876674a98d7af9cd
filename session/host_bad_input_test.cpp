// Hostile and broken datagrams: none of them changes the host's state, except that wrong PINs
// count toward the lockout.

#include <gtest/gtest.h>

#include "session/host_test_support.hpp"

namespace ov {
namespace {

using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;
using test::toBytes;

Bytes header(uint8_t type) {
    return Bytes{kMagic0, kMagic1, kWireVersion, type};
}

TEST(HostBadInput, DatagramsFromStrangersChangeNothing) {
    TestHost host;
    ScriptedClient admitted(host.port());
    ASSERT_TRUE(admitted.connect(kTestPin));
    const HostState before = host.state();
    const size_t logged = host.events.logs().size();

    ScriptedClient stranger(host.port());
    Bytes sealedLooking = header(uint8_t(WireType::Sealed));
    sealedLooking.resize(60, 0xAB);
    Bytes longGarbage(1400, 0x5A);
    const std::vector<Bytes> datagrams = {
        {},
        {0x4F},
        toBytes("OV"),
        header(uint8_t(WireType::HandshakeHello)),  // truncated hello
        header(uint8_t(WireType::HandshakeReply)),
        header(0x7F),                               // unknown wire type
        Bytes{kMagic0, kMagic1, 2, 0x20},           // wrong version
        header(uint8_t(WireType::Probe)),           // truncated probe
        header(uint8_t(WireType::PublicEndpoint)),  // server messages from a peer
        header(uint8_t(WireType::Introduce)),
        sealedLooking,  // no handshake on this path
        longGarbage,
    };
    for (const Bytes& d : datagrams)
        stranger.sendRaw(d);
    ASSERT_TRUE(stranger.sync());
    EXPECT_TRUE(stranger.takeDatagrams().empty()) << "nothing is answered";
    EXPECT_EQ(host.state(), before);
    EXPECT_EQ(host.events.logs().size(), logged);
    admitted.ping(1);
    EXPECT_TRUE(admitted.nextPacket(PacketType::Pong));
}

TEST(HostBadInput, ForgedAndCorruptedSealedPacketsAreDropped) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    Packet input;
    input.type = uint8_t(PacketType::Input);
    input.input.kind = uint8_t(InputKind::Key);
    input.input.key = 9;
    const Bytes good = client.seal(input);
    std::vector<Bytes> bad;
    for (size_t at : {size_t{3}, size_t{4}, size_t{11}, size_t{12}, good.size() - 1}) {
        Bytes flipped = good;
        flipped[at] ^= 0x01;
        bad.push_back(flipped);
    }
    bad.emplace_back(good.begin(), good.begin() + 27);  // shorter than a sealed packet can be
    bad.emplace_back(good.begin(), good.end() - 1);
    for (const Bytes& d : bad)
        client.sendRaw(d);
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(host.events.inputs().empty());
    client.sendRaw(good);
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(host.events.inputs().size(), 1u) << "failed tags did not move the window";
}

TEST(HostBadInput, AReplayedPacketIsTakenOnce) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    Packet wrong;
    wrong.type = uint8_t(PacketType::Auth);
    wrong.pin = "000000";
    const Bytes auth = client.seal(wrong);
    for (int i = 0; i < 3; ++i)
        client.sendRaw(auth);
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(host.state().recentFailures, 1u);
    EXPECT_EQ(client.takePackets(PacketType::AuthResult).size(), 1u);
}

TEST(HostBadInput, AnAuthFloodChangesOnlyTheLockout) {
    TestHost host;
    ScriptedClient admitted(host.port()), attacker(host.port());
    ASSERT_TRUE(admitted.connect(kTestPin));
    ASSERT_TRUE(attacker.handshake());
    HostState before = host.state();
    for (int i = 0; i < 200; ++i) {
        Packet p;
        p.type = uint8_t(PacketType::Auth);
        p.pin = std::to_string(100000 + i);
        attacker.sendPacket(p);
    }
    ASSERT_TRUE(attacker.sync());
    HostState after = host.state();
    EXPECT_GT(after.lockedUntil, before.lockedUntil);
    before.lockedUntil = after.lockedUntil;
    before.nextLockSeconds = after.nextLockSeconds;
    before.recentFailures = after.recentFailures;
    EXPECT_EQ(after, before);
    EXPECT_EQ(attacker.takePackets(PacketType::AuthResult).size(), 200u);
    admitted.ping(2);
    EXPECT_TRUE(admitted.nextPacket(PacketType::Pong)) << "the current client is untouched";
    EXPECT_EQ(host.events.connected().size(), 1u);
}

TEST(HostBadInput, APacketThatOpensButDoesNotDecodeIsDropped) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    const HostState before = host.state();
    Packet probe;  // a valid header with an unknown packet type inside a good seal
    probe.type = 0xEE;
    client.sendRaw(client.seal(probe));
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(host.state(), before);
    EXPECT_EQ(client.sealedSeen(), 1u);
}

TEST(HostBadInput, AHelloFloodFromManySourcesStaysWithinThePeerCap) {
    TestHost host;
    ScriptedClient admitted(host.port());
    ASSERT_TRUE(admitted.connect(kTestPin));
    const size_t flood = kMaxPeers + 100;
    host.onLoop([&](HostSession::Impl& impl) {
        // The cap must hold even when the hello limits let every hello through.
        HelloLimits unlimited;
        unlimited.perSource = unlimited.strangers = BucketRate{1e9, 1e9};
        impl.hellos = HelloGate(unlimited, 1);
        for (size_t i = 0; i < flood; ++i) {
            // Distinct sources inside 127.0.0.0/8, as a spoofing sender could make them.
            const Endpoint from{0x7F000000u | uint32_t(0x020000 + i / 60000),
                                uint16_t(1024 + i % 60000)};
            EphemeralKeyPair key = makeEphemeralKeyPair();
            const Bytes hello = encodeWireMessage(makeHandshakeHello(key));
            impl.onDatagram(hello, from);
            host.clock.advance(1000);
        }
    });
    const HostState state = host.state();
    EXPECT_EQ(state.peers, kMaxPeers);
    EXPECT_EQ(state.currentClient, admitted.path());
    admitted.ping(3);
    EXPECT_TRUE(admitted.nextPacket(PacketType::Pong));
}

}  // namespace
}  // namespace ov

#include "crypto/handshake.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/hkdf_sha256.hpp"
#include "crypto/sha256.hpp"
#include "crypto/x25519.hpp"

namespace ov {
namespace {

Key32 fromHex(const char* hex) {
    Key32 out;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return out;
}

std::string errorOf(const EphemeralKeyPair& client, const WireMessage& reply,
                    const std::string& expected) {
    try {
        finishHandshake(client, reply, expected);
    } catch (const HandshakeError& e) {
        return e.what();
    }
    return "accepted";
}

// A correctly signed reply from host with the given host ephemeral key.
WireMessage signedReply(const Identity& host, const Key32& clientEphemeral,
                        const Key32& hostEphemeral) {
    const Digest32 t = transcriptHash(clientEphemeral, hostEphemeral, host.publicKey);
    WireMessage reply;
    reply.type = static_cast<uint8_t>(WireType::HandshakeReply);
    reply.ephemeralKey = hostEphemeral;
    reply.identityKey = host.publicKey;
    reply.signature = ed25519Sign(host.seed, t.data(), t.size());
    return reply;
}

class Handshake : public ::testing::Test {
  protected:
    Identity host = generateIdentity();
    EphemeralKeyPair client = makeEphemeralKeyPair();
};

TEST_F(Handshake, HelloCarriesTheClientKey) {
    EXPECT_EQ(client.publicKey, x25519Base(client.secret));
    const WireMessage hello = makeHandshakeHello(client);
    EXPECT_EQ(hello.type, 0x20);
    EXPECT_EQ(hello.ephemeralKey, client.publicKey);
}

TEST_F(Handshake, TranscriptHashesPrefixAndThreeKeys) {
    ASSERT_EQ(kTranscriptPrefix.size(), 19u);
    const Key32 a = fromHex("0101010101010101010101010101010101010101010101010101010101010101");
    const Key32 b = fromHex("0202020202020202020202020202020202020202020202020202020202020202");
    const Key32 c = fromHex("0303030303030303030303030303030303030303030303030303030303030303");
    std::vector<uint8_t> input(kTranscriptPrefix.begin(), kTranscriptPrefix.end());
    for (const Key32* k : {&a, &b, &c})
        input.insert(input.end(), k->begin(), k->end());
    ASSERT_EQ(input.size(), 115u);
    EXPECT_EQ(transcriptHash(a, b, c), sha256(input.data(), input.size()));
    EXPECT_NE(transcriptHash(b, a, c), transcriptHash(a, b, c));
}

TEST_F(Handshake, KeysAreHkdfOfTheSharedValuePerDirection) {
    const EphemeralKeyPair peer = makeEphemeralKeyPair();
    Digest32 t{};
    t[0] = 0x5A;
    const SessionKeys keys = deriveSessionKeys(client.secret, peer.publicKey, t);
    const Key32 shared = x25519(client.secret, peer.publicKey);
    const std::vector<uint8_t> ikm(shared.begin(), shared.end()), salt(t.begin(), t.end());
    const std::string c2h = "orvane c2h", h2c = "orvane h2c";
    EXPECT_EQ(std::vector<uint8_t>(keys.clientToHost.begin(), keys.clientToHost.end()),
              hkdfSha256(ikm, salt, std::vector<uint8_t>(c2h.begin(), c2h.end()), 32));
    EXPECT_EQ(std::vector<uint8_t>(keys.hostToClient.begin(), keys.hostToClient.end()),
              hkdfSha256(ikm, salt, std::vector<uint8_t>(h2c.begin(), h2c.end()), 32));
    // The peer, with its own secret, arrives at the same pair.
    const SessionKeys mirrored = deriveSessionKeys(peer.secret, client.publicKey, t);
    EXPECT_EQ(mirrored.clientToHost, keys.clientToHost);
    EXPECT_EQ(mirrored.hostToClient, keys.hostToClient);
}

TEST_F(Handshake, BothSidesAgree) {
    const HandshakeAnswer answer = answerHandshake(host, client.publicKey);
    EXPECT_EQ(answer.reply.type, 0x21);
    EXPECT_EQ(answer.reply.identityKey, host.publicKey);
    EXPECT_NE(answer.reply.ephemeralKey, client.publicKey);

    const HandshakeResult result = finishHandshake(client, answer.reply, host.id);
    EXPECT_EQ(result.hostId, host.id);
    EXPECT_EQ(result.transcript,
              transcriptHash(client.publicKey, answer.reply.ephemeralKey, host.publicKey));
    EXPECT_TRUE(ed25519Verify(host.publicKey, result.transcript.data(), result.transcript.size(),
                              answer.reply.signature));
    EXPECT_EQ(result.keys.clientToHost, answer.keys.clientToHost);
    EXPECT_EQ(result.keys.hostToClient, answer.keys.hostToClient);
    EXPECT_NE(result.keys.clientToHost, result.keys.hostToClient);
}

TEST_F(Handshake, MessagesSurviveTheWire) {
    const Bytes hello = encodeWireMessage(makeHandshakeHello(client));
    ASSERT_EQ(hello.size(), 4u + 32u);
    const WireMessage helloIn = decodeWireMessage(hello);
    const HandshakeAnswer answer = answerHandshake(host, helloIn.ephemeralKey);

    const Bytes reply = encodeWireMessage(answer.reply);
    ASSERT_EQ(reply.size(), 4u + 32u + 32u + 64u);
    const HandshakeResult result = finishHandshake(client, decodeWireMessage(reply), host.id);
    EXPECT_EQ(result.keys.clientToHost, answer.keys.clientToHost);
    EXPECT_EQ(result.keys.hostToClient, answer.keys.hostToClient);
}

TEST_F(Handshake, EveryAnswerUsesAFreshEphemeralKey) {
    const HandshakeAnswer first = answerHandshake(host, client.publicKey);
    const HandshakeAnswer second = answerHandshake(host, client.publicKey);
    EXPECT_NE(first.reply.ephemeralKey, second.reply.ephemeralKey);
    EXPECT_NE(first.keys.clientToHost, second.keys.clientToHost);
}

TEST_F(Handshake, EmptyExpectedIdAcceptsAnySignedReply) {
    const HandshakeAnswer answer = answerHandshake(host, client.publicKey);
    EXPECT_EQ(finishHandshake(client, answer.reply, "").hostId, host.id);
}

TEST_F(Handshake, ImpersonatorFailsTheIdCheckNamingBothIds) {
    const Identity impostor = generateIdentity();
    const HandshakeAnswer answer = answerHandshake(impostor, client.publicKey);
    EXPECT_EQ(errorOf(client, answer.reply, host.id),
              "ID mismatch: expected " + host.id + ", got " + impostor.id);
}

TEST_F(Handshake, TamperedRepliesFailTheSignature) {
    const Identity other = generateIdentity();
    const WireMessage good = answerHandshake(host, client.publicKey).reply;

    WireMessage signedByOther = good;  // signed with a key other than the one it names
    const Digest32 t = transcriptHash(client.publicKey, good.ephemeralKey, host.publicKey);
    signedByOther.signature = ed25519Sign(other.seed, t.data(), t.size());

    WireMessage swappedIdentity = good;
    swappedIdentity.identityKey = other.publicKey;

    WireMessage swappedEphemeral = good;
    swappedEphemeral.ephemeralKey = makeEphemeralKeyPair().publicKey;

    WireMessage flippedSignature = good;
    flippedSignature.signature[40] ^= 0x01;

    for (const WireMessage* reply :
         {&signedByOther, &swappedIdentity, &swappedEphemeral, &flippedSignature}) {
        EXPECT_EQ(errorOf(client, *reply, host.id), "bad signature");
        EXPECT_EQ(errorOf(client, *reply, ""), "bad signature");
    }
    // A reply meant for another client's hello does not verify for this one.
    EXPECT_EQ(errorOf(makeEphemeralKeyPair(), good, ""), "bad signature");
}

// Points of small order on Curve25519 (cr.yp.to/ecdh.html, "validation"): any clamped
// scalar maps them to the all-zero shared value.
const char* const kSmallOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST_F(Handshake, SmallOrderHelloGetsNoReply) {
    for (const char* hex : kSmallOrderPoints) {
        try {
            answerHandshake(host, fromHex(hex));
            ADD_FAILURE() << "answered " << hex;
        } catch (const HandshakeError& e) {
            EXPECT_STREQ(e.what(), "bad key") << hex;
        }
    }
}

TEST_F(Handshake, SignedReplyWithSmallOrderKeyIsABadKey) {
    for (const char* hex : kSmallOrderPoints) {
        const WireMessage reply = signedReply(host, client.publicKey, fromHex(hex));
        EXPECT_EQ(errorOf(client, reply, host.id), "bad key") << hex;
    }
}

}  // namespace
}  // namespace ov

#include "crypto/handshake.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "crypto/constant_time.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hkdf_sha256.hpp"
#include "crypto/host_id.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "crypto/x25519.hpp"

namespace ov {

namespace {

constexpr size_t kTranscriptInputSize = kTranscriptPrefix.size() + 3 * sizeof(Key32);  // 115

bool isAllZero(const Key32& value) {
    uint8_t acc = 0;
    for (uint8_t b : value)
        acc |= b;
    return acc == 0;
}

// One direction's key, hkdfSha256(shared, salt, label, 32) from the extract step both
// directions share; the HKDF output vector is wiped once copied out.
Key32 expandKey(const Digest32& prk, std::string_view label) {
    std::vector<uint8_t> out =
        hkdfSha256Expand(prk, std::vector<uint8_t>(label.begin(), label.end()), sizeof(Key32));
    Key32 key;
    std::copy(out.begin(), out.end(), key.begin());
    secureWipe(out.data(), out.size());
    return key;
}

}  // namespace

EphemeralKeyPair::~EphemeralKeyPair() {
    secureWipe(secret.data(), secret.size());
}

SessionKeys::~SessionKeys() {
    secureWipe(clientToHost.data(), clientToHost.size());
    secureWipe(hostToClient.data(), hostToClient.size());
}

EphemeralKeyPair makeEphemeralKeyPair() {
    EphemeralKeyPair pair;
    randomBytes(pair.secret.data(), pair.secret.size());
    pair.publicKey = x25519Base(pair.secret);
    return pair;
}

WireMessage makeHandshakeHello(const EphemeralKeyPair& client) {
    WireMessage hello;
    hello.type = static_cast<uint8_t>(WireType::HandshakeHello);
    hello.ephemeralKey = client.publicKey;
    return hello;
}

Digest32 transcriptHash(const Key32& clientEphemeral, const Key32& hostEphemeral,
                        const Key32& hostIdentity) {
    std::array<uint8_t, kTranscriptInputSize> input;
    auto next = std::copy(kTranscriptPrefix.begin(), kTranscriptPrefix.end(), input.begin());
    next = std::copy(clientEphemeral.begin(), clientEphemeral.end(), next);
    next = std::copy(hostEphemeral.begin(), hostEphemeral.end(), next);
    std::copy(hostIdentity.begin(), hostIdentity.end(), next);
    return sha256(input.data(), input.size());
}

SessionKeys deriveSessionKeys(const Key32& ownSecret, const Key32& peerPublic,
                              const Digest32& transcript) {
    Key32 sharedValue = x25519(ownSecret, peerPublic);
    if (isAllZero(sharedValue))
        throw HandshakeError("bad key");
    std::vector<uint8_t> shared(sharedValue.begin(), sharedValue.end());
    secureWipe(sharedValue.data(), sharedValue.size());
    const std::vector<uint8_t> salt(transcript.begin(), transcript.end());

    Digest32 prk = hkdfSha256Extract(shared, salt);
    secureWipe(shared.data(), shared.size());
    SessionKeys keys;
    keys.clientToHost = expandKey(prk, kClientToHostInfo);
    keys.hostToClient = expandKey(prk, kHostToClientInfo);
    secureWipe(prk.data(), prk.size());
    return keys;
}

HandshakeAnswer answerHandshake(const Identity& host, const Key32& clientEphemeral) {
    const EphemeralKeyPair ephemeral = makeEphemeralKeyPair();  // wiped on every way out
    const Digest32 transcript =
        transcriptHash(clientEphemeral, ephemeral.publicKey, host.publicKey);

    HandshakeAnswer answer;
    answer.keys = deriveSessionKeys(ephemeral.secret, clientEphemeral, transcript);
    answer.reply.type = static_cast<uint8_t>(WireType::HandshakeReply);
    answer.reply.ephemeralKey = ephemeral.publicKey;
    answer.reply.identityKey = host.publicKey;
    answer.reply.signature =
        ed25519Sign(host.seed, host.publicKey, transcript.data(), transcript.size());
    return answer;
}

HandshakeResult finishHandshake(const EphemeralKeyPair& client, const WireMessage& reply,
                                std::string_view expectedHostId) {
    HandshakeResult result;
    result.transcript = transcriptHash(client.publicKey, reply.ephemeralKey, reply.identityKey);
    if (!ed25519Verify(reply.identityKey, result.transcript.data(), result.transcript.size(),
                       reply.signature)) {
        throw HandshakeError("bad signature");
    }
    result.hostId = hostIdFromPublicKey(reply.identityKey);
    if (!expectedHostId.empty() && expectedHostId != result.hostId) {
        throw HandshakeError("ID mismatch: expected " + std::string(expectedHostId) + ", got " +
                             result.hostId);
    }
    result.keys = deriveSessionKeys(client.secret, reply.ephemeralKey, result.transcript);
    return result;
}

}  // namespace ov

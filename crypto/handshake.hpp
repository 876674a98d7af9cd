#pragma once
// The one-round-trip handshake: the client sends an ephemeral X25519 key, the host answers with
// its own, its identity key and a signature over the transcript hash T, and both sides derive
// one key per direction with HKDF salted with T. Pure functions: any thread.

#include <string>
#include <string_view>

#include "crypto/handshake_error.hpp"
#include "crypto/identity.hpp"
#include "crypto/types.hpp"
#include "wire/wire_message.hpp"

namespace ov {

constexpr std::string_view kTranscriptPrefix = "orvane-handshake-v1";  // 19 bytes, no terminator
constexpr std::string_view kClientToHostInfo = "orvane c2h";           // HKDF info, 10 bytes
constexpr std::string_view kHostToClientInfo = "orvane h2c";

// A fresh X25519 pair; the secret is wiped when the pair is destroyed.
struct EphemeralKeyPair {
    Key32 secret{};
    Key32 publicKey{};  // x25519Base(secret)
    ~EphemeralKeyPair();
};

// One key per direction; both sides hold the same pair and send with their own direction's key.
struct SessionKeys {
    Key32 clientToHost{};
    Key32 hostToClient{};
    ~SessionKeys();
};

// What the host sends back and keeps: the HandshakeReply message and the keys of the channel.
struct HandshakeAnswer {
    WireMessage reply;
    SessionKeys keys;
};

// What the client learns from an acceptable reply: the keys, the host ID derived from the
// reply's identity key, and T (signed by a device proof later).
struct HandshakeResult {
    SessionKeys keys;
    std::string hostId;
    Digest32 transcript{};
};

EphemeralKeyPair makeEphemeralKeyPair();

// The HandshakeHello message carrying the pair's public key.
WireMessage makeHandshakeHello(const EphemeralKeyPair& client);

// T = SHA-256("orvane-handshake-v1" || client ephemeral || host ephemeral || host identity).
Digest32 transcriptHash(const Key32& clientEphemeral, const Key32& hostEphemeral,
                        const Key32& hostIdentity);

// HKDF-SHA-256 of x25519(ownSecret, peerPublic) with salt T, once per direction.
// Throws HandshakeError("bad key") when the shared value is all zero.
SessionKeys deriveSessionKeys(const Key32& ownSecret, const Key32& peerPublic,
                              const Digest32& transcript);

// Host side: answers a hello with a fresh ephemeral key (not kept), signing T with the
// identity. Throws HandshakeError("bad key"); the host then drops the hello without a reply.
HandshakeAnswer answerHandshake(const Identity& host, const Key32& clientEphemeral);

// Client side: checks a decoded HandshakeReply, in this order: the signature over T
// ("bad signature"), the derived host ID against expectedHostId when that is not empty
// (normalised, no dash; "ID mismatch: ..."), then derives the keys ("bad key").
HandshakeResult finishHandshake(const EphemeralKeyPair& client, const WireMessage& reply,
                                std::string_view expectedHostId);

}  // namespace ov

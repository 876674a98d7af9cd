#pragma once
// Long-term Ed25519 identities: a host's (its host ID is the key's fingerprint) and a
// client's device key. Built only from a seed, so the three fields always agree.
// Any thread; loadOrCreateIdentity touches nothing but its file.

#include <string>

#include "crypto/types.hpp"

namespace ov {

struct Identity {
    Key32 seed{};       // RFC 8032 private key; never logged
    Key32 publicKey{};  // ed25519PublicKey(seed)
    std::string id;     // hostIdFromPublicKey(publicKey), no dash
};

Identity identityFromSeed(const Key32& seed);

// A new identity from the system generator; nothing is stored.
Identity generateIdentity();

// The identity kept in the key file at path (UTF-8): exactly the 32 seed bytes, nothing else.
// A missing, unreadable or short file is replaced by a new identity, written to a file
// readable and writable by the current user only; a write failure is silent and the new
// identity serves this run. Bytes after the 32nd are ignored and such a file is left untouched.
Identity loadOrCreateIdentity(const std::string& path);

}  // namespace ov

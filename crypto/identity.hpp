#pragma once
// Long-term Ed25519 identities: a host's (its host ID is the key's fingerprint) and a
// client's device key. Built only from a seed, so the three fields always agree.
// Any thread; loading touches nothing but the key file and its ".tmp" and ".bad" neighbours.

#include <string>

#include "crypto/types.hpp"

namespace ov {

struct Identity {
    Key32 seed{};       // RFC 8032 private key; never logged, wiped with its holder
    Key32 publicKey{};  // ed25519PublicKey(seed)
    std::string id;     // hostIdFromPublicKey(publicKey), no dash

    ~Identity();
};

// An identity loaded from its key file, and what the user must hear about that file.
struct LoadedIdentity {
    Identity identity;
    // Empty when the file held a key, or there was none and one was written; otherwise one
    // line for the status and the log, such as "Identity key file unusable: only 31 of 32
    // bytes; kept as host-identity.key.bad, new host ID".
    std::string problem;
};

Identity identityFromSeed(const Key32& seed);

// A new identity from the system generator; nothing is stored.
Identity generateIdentity();

// The identity kept in the key file at path (UTF-8): exactly the 32 seed bytes, nothing else;
// bytes after the 32nd are ignored and such a file is left untouched. Where there is no file,
// a new identity is written to one (readable and writable by the current user only, through
// a temporary file renamed over the path, so no partial key is ever seen). A file that exists
// but cannot be read or is short is never overwritten: it is renamed to path + ".bad" and a
// new identity takes its place, and problem says so. When the new key cannot be stored (or
// the bad file cannot be set aside, which then stays as it is), the new identity serves this
// run only, and problem says that too.
LoadedIdentity loadIdentityFile(const std::string& path);

// loadIdentityFile without the report, for callers that have no one to tell.
Identity loadOrCreateIdentity(const std::string& path);

}  // namespace ov

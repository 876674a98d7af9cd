#pragma once
// A host identity for the server's tests: a fixed seed from a tag, its key and host ID.

#include <cstdint>
#include <string>

#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"

namespace ov::test {

struct TestHost {
    Key32 seed{};
    Key32 publicKey{};
    std::string id;
};

inline TestHost makeHost(uint8_t tag) {
    TestHost host;
    host.seed.fill(tag);
    host.publicKey = ed25519PublicKey(host.seed);
    host.id = hostIdFromPublicKey(host.publicKey);
    return host;
}

}  // namespace ov::test

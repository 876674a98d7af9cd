#include "crypto/identity.hpp"

#include "crypto/constant_time.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "crypto/key_file.hpp"
#include "crypto/random.hpp"

namespace ov {

Identity identityFromSeed(const Key32& seed) {
    Identity identity;
    identity.seed = seed;
    identity.publicKey = ed25519PublicKey(seed);
    identity.id = hostIdFromPublicKey(identity.publicKey);
    return identity;
}

Identity generateIdentity() {
    Key32 seed;
    randomBytes(seed.data(), seed.size());
    Identity identity = identityFromSeed(seed);
    secureWipe(seed.data(), seed.size());
    return identity;
}

Identity loadOrCreateIdentity(const std::string& path) {
    Key32 seed;
    if (readKeyFile(path, seed.data(), seed.size()) == seed.size()) {
        Identity identity = identityFromSeed(seed);
        secureWipe(seed.data(), seed.size());
        return identity;
    }
    Identity identity = generateIdentity();
    writeKeyFile(path, identity.seed.data(), identity.seed.size());
    secureWipe(seed.data(), seed.size());
    return identity;
}

}  // namespace ov

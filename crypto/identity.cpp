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

namespace {

constexpr const char* kAsideSuffix = ".bad";

std::string fileName(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

Identity::~Identity() {
    secureWipe(seed.data(), seed.size());
}

LoadedIdentity loadIdentityFile(const std::string& path) {
    LoadedIdentity loaded;
    Key32 seed;
    const KeyFileRead read = readKeyFile(path, seed.data(), seed.size());
    if (read.exists && read.error.empty() && read.size == seed.size()) {
        loaded.identity = identityFromSeed(seed);
        secureWipe(seed.data(), seed.size());
        return loaded;
    }
    secureWipe(seed.data(), seed.size());

    loaded.identity = generateIdentity();
    const std::string aside = read.exists ? path + kAsideSuffix : std::string();
    const std::string failure =
        writeKeyFile(path, loaded.identity.seed.data(), loaded.identity.seed.size(), aside);
    if (!read.exists) {
        if (!failure.empty())
            loaded.problem = "Identity key file cannot be written (" + failure +
                             "); this host ID lasts for this run only";
        return loaded;
    }
    loaded.problem = "Identity key file unusable: " +
                     (read.error.empty() ? "only " + std::to_string(read.size) + " of 32 bytes"
                                         : "cannot be read (" + read.error + ")");
    if (failure.empty())
        loaded.problem += "; kept as " + fileName(aside) + ", new host ID";
    else
        loaded.problem += "; left as it is, as no new key could be stored (" + failure +
                          "); this host ID lasts for this run only";
    return loaded;
}

Identity loadOrCreateIdentity(const std::string& path) {
    return loadIdentityFile(path).identity;
}

}  // namespace ov

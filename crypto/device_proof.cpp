#include "crypto/device_proof.hpp"

#include <algorithm>
#include <array>

#include "crypto/ed25519.hpp"

namespace ov {

Signature64 signDeviceProof(const Identity& device, const Digest32& transcript) {
    std::array<uint8_t, kDeviceProofPrefix.size() + sizeof(Digest32)> message;
    auto next = std::copy(kDeviceProofPrefix.begin(), kDeviceProofPrefix.end(), message.begin());
    std::copy(transcript.begin(), transcript.end(), next);
    return ed25519Sign(device.seed, device.publicKey, message.data(), message.size());
}

}  // namespace ov

#pragma once
// The device proof: a client's signature, with its device identity, over the transcript
// hash of the handshake that set up the current channel.

#include <string_view>

#include "crypto/identity.hpp"
#include "crypto/types.hpp"

namespace ov {

constexpr std::string_view kDeviceProofPrefix = "orvane-device-v1";  // 16 bytes, no terminator

// ed25519Sign(device seed, "orvane-device-v1" || transcript).
Signature64 signDeviceProof(const Identity& device, const Digest32& transcript);

}  // namespace ov

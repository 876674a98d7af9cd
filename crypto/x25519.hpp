#pragma once
#include "crypto/types.hpp"
namespace ov {
// RFC 7748 X25519; the scalar is clamped inside. An all-zero result is not rejected here.
Key32 x25519(const Key32& secret, const Key32& peerPublic);
// X25519 with the base point u = 9.
Key32 x25519Base(const Key32& secret);
}  // namespace ov

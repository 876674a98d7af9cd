#pragma once
// Host IDs: the 10-character fingerprint of an identity key, its display form and the
// normalisation of what users type.

#include <cstddef>
#include <string>
#include <string_view>

#include "crypto/types.hpp"

namespace ov {

constexpr size_t kHostIdLength = 10;  // 50 bits, five bits per character
constexpr size_t kHostIdGroup = 5;    // characters on each side of the dash in the display form
// Digits, then the capital letters without I, L, O and U; a character's index is its value.
constexpr std::string_view kHostIdAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The first 50 bits of SHA-256(publicKey), most significant first, as ten alphabet characters.
std::string hostIdFromPublicKey(const Key32& publicKey);

// Drops '-' and ' ', upper-cases, reads I and L as 1 and O as 0; nothing is checked, so
// characters outside the alphabet stay and never match a derived ID.
std::string normalizeHostId(std::string_view typed);

// "ABCDEFGHJK" -> "ABCDE-FGHJK"; a text of any other length is returned unchanged.
std::string formatHostId(std::string_view hostId);

}  // namespace ov

#include "crypto/host_id.hpp"

#include <cctype>

#include "crypto/sha256.hpp"

namespace ov {

namespace {
constexpr int kBitsPerChar = 5;
constexpr size_t kDigestBytesUsed = 7;  // 56 bits, of which the top 50 are used
}  // namespace

std::string hostIdFromPublicKey(const Key32& publicKey) {
    const Digest32 d = sha256(publicKey.data(), publicKey.size());
    uint64_t bits = 0;
    for (size_t i = 0; i < kDigestBytesUsed; ++i)
        bits = (bits << 8) | d[i];
    bits >>= kDigestBytesUsed * 8 - kHostIdLength * kBitsPerChar;

    std::string id(kHostIdLength, '0');
    for (size_t i = 0; i < kHostIdLength; ++i) {
        const int shift = static_cast<int>(kHostIdLength - 1 - i) * kBitsPerChar;
        id[i] = kHostIdAlphabet[(bits >> shift) & 0x1F];
    }
    return id;
}

std::string normalizeHostId(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    for (char c : typed) {
        if (c == '-' || c == ' ')
            continue;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == 'I' || c == 'L')
            c = '1';
        if (c == 'O')
            c = '0';
        out.push_back(c);
    }
    return out;
}

std::string formatHostId(std::string_view hostId) {
    if (hostId.size() != kHostIdLength)
        return std::string(hostId);
    std::string out;
    out.reserve(kHostIdLength + 1);
    out.append(hostId.substr(0, kHostIdGroup));
    out.push_back('-');
    out.append(hostId.substr(kHostIdGroup));
    return out;
}

}  // namespace ov

#include "net/stun.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/random.hpp"
#include "wire/byte_codec.hpp"

namespace ov {

StunRequest makeStunRequest(const StunTransactionId& transactionId) {
    StunRequest r{};
    r.transactionId = transactionId;
    storeBigEndian(r.bytes.data(), kStunBindingRequest, 2);
    // message length 0
    storeBigEndian(r.bytes.data() + 4, kStunMagicCookie, 4);
    std::memcpy(r.bytes.data() + kStunTransactionIdOffset, transactionId.data(),
                transactionId.size());
    return r;
}

StunRequest makeStunRequest() {
    StunTransactionId id;
    randomBytes(id.data(), id.size());
    return makeStunRequest(id);
}

std::optional<Endpoint> parseStunResponse(const uint8_t* data, size_t size,
                                          const StunTransactionId& expected) {
    if (size < kStunHeaderSize)
        return std::nullopt;
    if (loadBigEndian16(data) != kStunBindingSuccess ||
        loadBigEndian32(data + 4) != kStunMagicCookie)
        return std::nullopt;
    if (std::memcmp(data + kStunTransactionIdOffset, expected.data(), expected.size()) != 0)
        return std::nullopt;
    if (loadBigEndian16(data + 2) > size - kStunHeaderSize)
        return std::nullopt;
    if (size < kStunHeaderSize + kStunAttributeHeaderSize)
        return std::nullopt;

    std::optional<Endpoint> mapped;
    size_t pos = kStunHeaderSize;
    while (size - pos >= kStunAttributeHeaderSize) {
        uint16_t type = loadBigEndian16(data + pos);
        size_t len = loadBigEndian16(data + pos + 2);
        pos += kStunAttributeHeaderSize;
        if (len > size - pos)
            return std::nullopt;  // value runs past the end
        const uint8_t* v = data + pos;
        bool isXor = type == kStunAttrXorMappedAddress;
        if ((isXor || type == kStunAttrMappedAddress) && len >= kStunAddressValueSize &&
            v[1] == kStunFamilyIpv4) {
            Endpoint e{loadBigEndian32(v + 4), loadBigEndian16(v + 2)};
            if (isXor) {
                e.port ^= uint16_t(kStunMagicCookie >> 16);
                e.address ^= kStunMagicCookie;
                return e;
            }
            mapped = e;
        }
        size_t padded = (len + 3) & ~size_t(3);
        pos += std::min(padded, size - pos);
    }
    return mapped;
}

}  // namespace ov

#include "net/stun.hpp"

#include <cstring>

#include "crypto/random.hpp"

namespace ov {
namespace {

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr size_t kAddressValueMin = 8;  // reserved, family, port, IPv4 address
constexpr uint8_t kFamilyIpv4 = 0x01;

}  // namespace

StunRequest makeStunRequest(const StunTransactionId& transactionId) {
    StunRequest r{};
    r.transactionId = transactionId;
    r.bytes[0] = uint8_t(kStunBindingRequest >> 8);
    r.bytes[1] = uint8_t(kStunBindingRequest);
    // message length 0
    r.bytes[4] = uint8_t(kStunMagicCookie >> 24);
    r.bytes[5] = uint8_t(kStunMagicCookie >> 16);
    r.bytes[6] = uint8_t(kStunMagicCookie >> 8);
    r.bytes[7] = uint8_t(kStunMagicCookie);
    std::memcpy(r.bytes.data() + 8, transactionId.data(), transactionId.size());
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
    if (be16(data) != kStunBindingSuccess || be32(data + 4) != kStunMagicCookie)
        return std::nullopt;
    if (std::memcmp(data + 8, expected.data(), expected.size()) != 0)
        return std::nullopt;
    if (be16(data + 2) > size - kStunHeaderSize)
        return std::nullopt;
    if (size < kStunHeaderSize + 4)
        return std::nullopt;

    std::optional<Endpoint> mapped;
    size_t pos = kStunHeaderSize;
    while (size - pos >= 4) {
        uint16_t type = be16(data + pos);
        size_t len = be16(data + pos + 2);
        pos += 4;
        if (len > size - pos)
            return std::nullopt;  // value runs past the end
        const uint8_t* v = data + pos;
        bool isXor = type == kStunAttrXorMappedAddress;
        if ((isXor || type == kStunAttrMappedAddress) && len >= kAddressValueMin &&
            v[1] == kFamilyIpv4) {
            Endpoint e{be32(v + 4), be16(v + 2)};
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

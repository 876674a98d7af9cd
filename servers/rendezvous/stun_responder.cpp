#include "servers/rendezvous/stun_responder.hpp"

#include <cstring>

namespace ov {

namespace {

constexpr uint8_t kFamilyIpv4 = 0x01;
constexpr size_t kTransactionIdOffset = 8;

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}

}  // namespace

std::optional<StunBindingResponse> answerStunRequest(const uint8_t* data, size_t size,
                                                     const Endpoint& from) {
    if (size < kStunHeaderSize || be16(data) != kStunBindingRequest ||
        be32(data + 4) != kStunMagicCookie) {
        return std::nullopt;
    }
    const size_t length = be16(data + 2);
    if (length != size - kStunHeaderSize || length % 4 != 0) {
        return std::nullopt;
    }
    StunBindingResponse r{};
    put16(r.data(), kStunBindingSuccess);
    put16(r.data() + 2, uint16_t(kStunAttributeHeaderSize + kXorMappedAddressValueSize));
    put32(r.data() + 4, kStunMagicCookie);
    std::memcpy(r.data() + kTransactionIdOffset, data + kTransactionIdOffset,
                kStunHeaderSize - kTransactionIdOffset);
    uint8_t* attr = r.data() + kStunHeaderSize;
    put16(attr, kStunAttrXorMappedAddress);
    put16(attr + 2, uint16_t(kXorMappedAddressValueSize));
    uint8_t* value = attr + kStunAttributeHeaderSize;
    value[0] = 0;  // reserved
    value[1] = kFamilyIpv4;
    put16(value + 2, uint16_t(from.port ^ (kStunMagicCookie >> 16)));
    put32(value + 4, from.address ^ kStunMagicCookie);
    return r;
}

}  // namespace ov

#include "servers/rendezvous/stun_responder.hpp"

#include <cstring>

#include "wire/byte_codec.hpp"

namespace ov {

std::optional<StunBindingResponse> answerStunRequest(const uint8_t* data, size_t size,
                                                     const Endpoint& from) {
    if (size < kStunHeaderSize || loadBigEndian16(data) != kStunBindingRequest ||
        loadBigEndian32(data + 4) != kStunMagicCookie) {
        return std::nullopt;
    }
    const size_t length = loadBigEndian16(data + 2);
    if (length != size - kStunHeaderSize || length % 4 != 0) {
        return std::nullopt;
    }
    StunBindingResponse r{};
    storeBigEndian(r.data(), kStunBindingSuccess, 2);
    storeBigEndian(r.data() + 2, kStunAttributeHeaderSize + kStunAddressValueSize, 2);
    storeBigEndian(r.data() + 4, kStunMagicCookie, 4);
    std::memcpy(r.data() + kStunTransactionIdOffset, data + kStunTransactionIdOffset,
                kStunHeaderSize - kStunTransactionIdOffset);
    uint8_t* attr = r.data() + kStunHeaderSize;
    storeBigEndian(attr, kStunAttrXorMappedAddress, 2);
    storeBigEndian(attr + 2, kStunAddressValueSize, 2);
    uint8_t* value = attr + kStunAttributeHeaderSize;
    value[0] = 0;  // reserved
    value[1] = kStunFamilyIpv4;
    storeBigEndian(value + 2, from.port ^ (kStunMagicCookie >> 16), 2);
    storeBigEndian(value + 4, from.address ^ kStunMagicCookie, 4);
    return r;
}

}  // namespace ov

#pragma once
// STUN Binding (RFC 5389) as far as learning the public endpoint needs it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "wire/endpoint.hpp"

namespace ov {

constexpr uint16_t kStunDefaultPort = 3478;
constexpr uint16_t kStunBindingRequest = 0x0001;
constexpr uint16_t kStunBindingSuccess = 0x0101;
constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr size_t kStunHeaderSize = 20;
constexpr size_t kStunTransactionIdOffset = 8;  // after type, length and magic cookie
constexpr size_t kStunAttributeHeaderSize = 4;  // type, length
constexpr size_t kStunAddressValueSize = 8;     // reserved, family, port, IPv4 address
constexpr uint8_t kStunFamilyIpv4 = 0x01;
constexpr uint16_t kStunAttrMappedAddress = 0x0001;
constexpr uint16_t kStunAttrXorMappedAddress = 0x0020;

using StunTransactionId = std::array<uint8_t, 12>;

struct StunRequest {
    std::array<uint8_t, kStunHeaderSize> bytes;
    StunTransactionId transactionId;
};

// A 20-byte Binding Request with a fresh random transaction ID.
StunRequest makeStunRequest();
// Same, with a given transaction ID (tests, and the responder's own checks).
StunRequest makeStunRequest(const StunTransactionId& transactionId);

// The mapped endpoint of a Binding Success Response for that transaction: XOR-MAPPED-ADDRESS
// wins over MAPPED-ADDRESS; IPv4 only. Anything malformed gives nothing.
std::optional<Endpoint> parseStunResponse(const uint8_t* data, size_t size,
                                          const StunTransactionId& expected);

}  // namespace ov

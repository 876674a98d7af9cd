#pragma once
// The answer of a STUN binding responder (RFC 5389): a Binding Success Response that tells
// the sender the endpoint its request came from. Stateless; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/stun.hpp"
#include "wire/endpoint.hpp"

namespace ov {

constexpr size_t kStunBindingResponseSize =
    kStunHeaderSize + kStunAttributeHeaderSize + kStunAddressValueSize;

using StunBindingResponse = std::array<uint8_t, kStunBindingResponseSize>;

// The response to a well-formed Binding Request (type, magic cookie, message length equal to
// the bytes after the header and a multiple of 4) from `from`: the request's transaction ID
// and one XOR-MAPPED-ADDRESS. The request's attributes are not needed and not read. Anything
// else gives nothing, so the responder stays silent.
std::optional<StunBindingResponse> answerStunRequest(const uint8_t* data, size_t size,
                                                     const Endpoint& from);

}  // namespace ov

#pragma once
// An encoded access unit, its byte form, and its cutting into fragments with XOR parity.

#include <cstdint>
#include <vector>

#include "wire/byte_codec.hpp"
#include "wire/packet.hpp"

namespace ov {

constexpr size_t kFragmentPayload = 1100;  // P on the host
constexpr uint8_t kFecGroup = 8;           // g on the host

struct EncodedFrame {
    std::vector<Bytes> parameterSets;  // SPS/PPS without start codes
    Bytes data;                        // NAL units, each behind a 32-bit big-endian length
    bool operator==(const EncodedFrame&) const = default;
};

struct IndexedPacket {
    uint16_t index = 0;
    Bytes bytes;  // encoded VideoFragment session packet, not yet sealed
};

Bytes serializeFrame(const EncodedFrame& frame);
EncodedFrame parseFrame(const uint8_t* data, size_t size);
inline EncodedFrame parseFrame(std::span<const uint8_t> b) {
    return parseFrame(b.data(), b.size());
}
Bytes toAnnexB(const EncodedFrame& frame);

// Throws std::length_error("frame too large") when the fragment count would not fit.
std::vector<IndexedPacket> fragmentFrame(uint32_t frameId, uint8_t codec, bool keyframe,
                                         int fecGroup, uint64_t captureTime, uint64_t encodeTime,
                                         uint64_t sendTime, std::span<const uint8_t> payload,
                                         size_t fragmentSize);

}  // namespace ov

#pragma once
// Cutting an H.264 Annex B byte stream into its NAL units.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ov {

struct NalUnitSpan {
    size_t offset = 0;  // first byte after the start code
    size_t length = 0;
    bool operator==(const NalUnitSpan&) const = default;
};

// The NAL units behind each 00 00 01 or 00 00 00 01 start code. A unit ends where the next
// start code begins, less its trailing zero bytes; the last unit runs to the end of the bytes
// (its trailing zeros kept). Bytes before the first start code are not a unit.
std::vector<NalUnitSpan> splitAnnexB(std::span<const uint8_t> bytes);

// The NAL unit type: the low 5 bits of the unit's first byte.
enum class NalType : uint8_t {
    Slice = 1,
    IdrSlice = 5,
    Sei = 6,
    Sps = 7,
    Pps = 8,
    AccessUnitDelimiter = 9,
};

inline uint8_t nalType(std::span<const uint8_t> unit) {
    return unit.empty() ? 0 : uint8_t(unit[0] & 0x1F);
}

}  // namespace ov

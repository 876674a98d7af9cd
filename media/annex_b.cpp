#include "media/annex_b.hpp"

#include <cstring>

namespace ov {

std::vector<NalUnitSpan> splitAnnexB(std::span<const uint8_t> bytes) {
    std::vector<NalUnitSpan> units;
    const uint8_t* const data = bytes.data();
    const size_t n = bytes.size();
    // Every start code ends in 00 00 01 (a four-byte one has one more leading zero, which the
    // trailing-zero rule strips from the unit before it), so finding the 01 bytes is enough.
    bool open = false;
    size_t start = 0;
    size_t i = 2;  // candidate position of a start code's 01
    while (i < n) {
        const void* hit = std::memchr(data + i, 1, n - i);
        if (!hit)
            break;
        i = size_t(static_cast<const uint8_t*>(hit) - data);
        if (data[i - 1] != 0 || data[i - 2] != 0) {
            ++i;
            continue;
        }
        if (open) {
            size_t end = i - 2;
            while (end > start && data[end - 1] == 0)
                --end;
            units.push_back({start, end - start});
        }
        open = true;
        start = i + 1;
        i = start + 2;
    }
    if (open)
        units.push_back({start, n - start});
    return units;
}

}  // namespace ov

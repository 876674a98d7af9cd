#pragma once
// The given percentile of a series of times, for the delay figures of the sound path.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov {

// The value at percent of the way up the sorted values; 0 for none.
inline int64_t percentileOf(std::vector<int64_t> values, size_t percent) {
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, values.size() * percent / 100);
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(at), values.end());
    return values[at];
}

}  // namespace ov

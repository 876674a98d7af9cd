#include "media/annex_b.hpp"

#include <gtest/gtest.h>

#include <random>

#include "wire/byte_codec.hpp"

namespace ov {
namespace {

std::vector<Bytes> units(const Bytes& bytes) {
    std::vector<Bytes> out;
    for (const NalUnitSpan& s : splitAnnexB(bytes))
        out.emplace_back(bytes.begin() + s.offset, bytes.begin() + s.offset + s.length);
    return out;
}

// The scan as stated, one position at a time, to hold the fast search to.
std::vector<NalUnitSpan> literalSplit(const Bytes& b) {
    std::vector<NalUnitSpan> out;
    const size_t n = b.size();
    if (n < 3)
        return out;
    bool open = false;
    size_t start = 0;
    size_t i = 0;
    while (i + 3 <= n) {
        size_t code = 0;
        if (b[i] == 0 && b[i + 1] == 0) {
            if (b[i + 2] == 1)
                code = 3;
            else if (i + 4 <= n && b[i + 2] == 0 && b[i + 3] == 1)
                code = 4;
        }
        if (code == 0) {
            ++i;
            continue;
        }
        if (open) {
            size_t end = i;
            while (end > start && b[end - 1] == 0)
                --end;
            out.push_back({start, end - start});
        }
        open = true;
        start = i + code;
        i = start;
    }
    if (open)
        out.push_back({start, n - start});
    return out;
}

TEST(SplitAnnexB, Examples) {
    struct Case {
        const char* name;
        Bytes in;
        std::vector<Bytes> out;
    };
    const Case cases[] = {
        {"two units, trailing zero kept on the last",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0},
         {{0x67, 0xAA}, {0x68, 0xBB, 0}}},
        {"two bytes", {0, 0}, {}},
        {"no start code", {0x67, 0, 0, 2, 0, 3, 0xFF}, {}},
        {"empty", {}, {}},
        {"three-byte start codes",
         {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 1, 2},
         {{0x09, 0xF0}, {0x65, 1, 2}}},
        {"bytes before the first start code are dropped", {0xAB, 0xCD, 0, 0, 1, 0x41}, {{0x41}}},
        {"trailing zeros of a unit before the next start code are removed",
         {0, 0, 1, 0x41, 7, 0, 0, 0, 0, 0, 1, 0x41, 8},
         {{0x41, 7}, {0x41, 8}}},
        {"start codes back to back give an empty unit", {0, 0, 1, 0, 0, 1, 0x68}, {{}, {0x68}}},
        {"start code at the very end opens an empty unit", {0, 0, 1, 0x41, 0, 0, 1}, {{0x41}, {}}},
        {"a lone four-byte start code opens one empty unit", {0, 0, 0, 1}, {{}}},
        {"emulation prevention bytes are part of the unit",
         {0, 0, 0, 1, 0x65, 0, 0, 3, 1, 0},
         {{0x65, 0, 0, 3, 1, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(units(c.in), c.out) << c.name;
}

TEST(SplitAnnexB, MatchesTheBytewiseScanOnRandomStreams) {
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        Bytes b(rng() % 64);
        for (uint8_t& v : b) {
            const uint32_t r = rng() % 8;
            v = r < 4 ? 0 : r < 6 ? 1 : uint8_t(rng());  // rich in zeros and ones
        }
        ASSERT_EQ(splitAnnexB(b), literalSplit(b)) << "round " << round;
    }
}

}  // namespace
}  // namespace ov

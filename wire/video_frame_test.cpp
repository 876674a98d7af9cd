#include "wire/video_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "wire/test_support.hpp"

namespace ov {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Bytes pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 131 + seed + (i >> 8));
    return b;
}

std::vector<Packet> decodeAll(const std::vector<IndexedPacket>& packets) {
    std::vector<Packet> out;
    for (const IndexedPacket& p : packets) {
        out.push_back(decodePacket(p.bytes));
        EXPECT_EQ(out.back().video.fragmentIndex, p.index);
    }
    return out;
}

TEST(FramePayload, LayoutIsCountLengthsSetsThenData) {
    const EncodedFrame frame{{{0x67, 0x42}, {0x68}}, {0, 0, 0, 1, 0x65}};
    EXPECT_THAT(serializeFrame(frame),
                ElementsAre(2, 0, 2, 0x67, 0x42, 0, 1, 0x68, 0, 0, 0, 1, 0x65));
}

TEST(FramePayload, RoundTrips) {
    const EncodedFrame cases[] = {
        {},
        {{}, pattern(5000)},
        {{pattern(20, 1), pattern(4, 2)}, pattern(70000, 3)},
        {{{}, {}}, {}},
    };
    for (const EncodedFrame& f : cases)
        EXPECT_EQ(parseFrame(serializeFrame(f)), f);
}

TEST(FramePayload, ParseOfShortInputIsTruncated) {
    const Bytes cases[] = {
        {},                     // no count
        {1},                    // no length
        {1, 0},                 // half a length
        {1, 0, 5, 1, 2},        // set runs past the end
        {2, 0, 1, 7, 0, 2, 9},  // second set runs past the end
    };
    for (const Bytes& c : cases)
        EXPECT_EQ(test::errorOf([&] { parseFrame(c); }), "truncated") << c.size() << " bytes";
}

TEST(FramePayload, WriterCutsWhatTheFieldsCannotCount) {
    // A count or length that wrapped would turn sets into data and data into garbage.
    EncodedFrame many{std::vector<Bytes>(256, Bytes{1, 2}), pattern(10)};
    EncodedFrame parsed = parseFrame(serializeFrame(many));
    EXPECT_EQ(parsed.parameterSets.size(), 255u);
    EXPECT_EQ(parsed.data, many.data);

    EncodedFrame longSet{{pattern(70000)}, pattern(10)};
    parsed = parseFrame(serializeFrame(longSet));
    ASSERT_EQ(parsed.parameterSets.size(), 1u);
    EXPECT_EQ(parsed.parameterSets[0],
              Bytes(longSet.parameterSets[0].begin(), longSet.parameterSets[0].begin() + 65535));
    EXPECT_EQ(parsed.data, longSet.data);
}

TEST(AnnexB, StartCodeBeforeEverySetAndUnit) {
    const EncodedFrame frame{{{0x67, 1}, {0x68, 2}}, {0, 0, 0, 2, 0x65, 3, 0, 0, 0, 0}};
    EXPECT_THAT(toAnnexB(frame), ElementsAre(0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2,  //
                                             0, 0, 0, 1, 0x65, 3, 0, 0, 0, 1));
}

TEST(AnnexB, DropsWhatFollowsTheLastCompleteUnit) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes expected;
    };
    const Case cases[] = {
        {"truncated last unit", {0, 0, 0, 1, 0x41, 0, 0, 0, 3, 0x41, 7}, {0, 0, 0, 1, 0x41}},
        {"stray length bytes", {0, 0, 0, 1, 0x41, 0, 0, 0}, {0, 0, 0, 1, 0x41}},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toAnnexB({{}, c.data}), c.expected) << c.name;
}

TEST(Fragmenting, Payload2300GivesThreeDataFragmentsAndOneParity) {
    const Bytes payload = pattern(2300);
    const auto packets = decodeAll(fragmentFrame(7, 1, true, 8, 11, 22, 33, payload, 1100));
    ASSERT_EQ(packets.size(), 4u);
    const size_t sizes[] = {1100, 1100, 100, 1102};
    for (size_t i = 0; i < 4; ++i) {
        const Packet& p = packets[i];
        EXPECT_EQ(p.type, uint8_t(PacketType::VideoFragment));
        EXPECT_EQ(p.video, (VideoHeader{7, uint16_t(i), 3, 1, true, 8, 11, 22, 33}));
        EXPECT_EQ(p.payload.size(), sizes[i]);
    }
    EXPECT_EQ(packets[2].payload, Bytes(payload.begin() + 2200, payload.end()));
    const Bytes& parity = packets[3].payload;
    EXPECT_EQ(parity[0], 0x00);  // 1100 ^ 1100 ^ 100 = 100
    EXPECT_EQ(parity[1], 0x64);
    for (size_t j = 0; j < 1100; ++j) {
        const uint8_t third = j < 100 ? payload[2200 + j] : 0;
        ASSERT_EQ(parity[2 + j], payload[j] ^ payload[1100 + j] ^ third) << j;
    }
}

TEST(Fragmenting, TwentyFragmentsSendParityAfterEachGroup) {
    const auto packets = fragmentFrame(1, 1, false, 8, 0, 0, 0, pattern(20 * 1100 - 5), 1100);
    std::vector<uint16_t> order;
    for (const IndexedPacket& p : packets)
        order.push_back(p.index);
    EXPECT_THAT(order, ElementsAreArray<uint16_t>({0,  1,  2,  3,  4,  5,  6,  7,  20, 8,  9, 10,
                                                   11, 12, 13, 14, 15, 21, 16, 17, 18, 19, 22}));
    EXPECT_EQ(packets.size(), totalFragments(20, 8));
}

TEST(Fragmenting, EmptyPayloadIsOneEmptyFragment) {
    const auto packets = decodeAll(fragmentFrame(1, 1, false, 8, 0, 0, 0, {}, 1100));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].video.fragmentCount, 1);
    EXPECT_TRUE(packets[0].payload.empty());
    EXPECT_EQ(packets[1].payload, Bytes(1102, 0));
}

TEST(Fragmenting, GroupSizeIsClamped) {
    const Bytes payload = pattern(300 * 10);
    struct Case {
        int requested;
        uint8_t used;
        size_t packets;
    };
    const Case cases[] = {{0, 0, 300}, {-4, 0, 300}, {255, 255, 302}, {1000, 255, 302}};
    for (const Case& c : cases) {
        const auto packets = fragmentFrame(1, 1, false, c.requested, 0, 0, 0, payload, 10);
        ASSERT_EQ(packets.size(), c.packets) << c.requested;
        EXPECT_EQ(decodePacket(packets.back().bytes).video.fecGroup, c.used);
    }
}

TEST(Fragmenting, TooManyFragmentsIsFrameTooLarge) {
    struct Case {
        size_t size;
        size_t fragmentSize;
        int group;
        bool fits;
    };
    const Case cases[] = {
        {32767, 1, 8, true},   // 2 * 32,767 = 65,534
        {32768, 1, 8, false},  // 2 * 32,768 = 65,536
        {32768 * 1100, 1100, 8, false},
        {65535, 1, 0, true},
        {65536, 1, 0, false},
        {1, 0, 8, false},  // no fragment can hold a byte
    };
    for (const Case& c : cases) {
        const Bytes payload(c.size);
        if (c.fits) {
            const auto packets =
                fragmentFrame(1, 1, false, c.group, 0, 0, 0, payload, c.fragmentSize);
            EXPECT_EQ(packets.size(), totalFragments(uint32_t(c.size), uint32_t(c.group)));
            continue;
        }
        try {
            fragmentFrame(1, 1, false, c.group, 0, 0, 0, payload, c.fragmentSize);
            ADD_FAILURE() << c.size << " bytes fragmented";
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "frame too large");
        }
    }
}

}  // namespace
}  // namespace ov

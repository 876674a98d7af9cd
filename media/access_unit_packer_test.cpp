#include "media/access_unit_packer.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace ov {
namespace {

const Bytes kSps = {0x67, 0x4D, 0x40, 0x28};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kSlice = {0x41, 0x9A, 0x02};
const Bytes kAud = {0x09, 0xF0};
const Bytes kSei = {0x06, 0x05, 0x01, 0xAA};

// Units behind four-byte start codes, as encoders emit them.
Bytes annexB(std::initializer_list<Bytes> nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

Bytes lengthPrefixed(std::initializer_list<Bytes> nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        const size_t len = n.size();
        out.insert(out.end(),
                   {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

class AccessUnitPackerTest : public ::testing::Test {
  protected:
    bool pack(const Bytes& out, bool cleanPoint = false,
              const AccessUnitPacker::SequenceHeader& header = {}) {
        return packer.pack(out, cleanPoint, frame, header);
    }

    AccessUnitPacker packer;
    EncodedFrame frame;
};

TEST_F(AccessUnitPackerTest, FirstKeyframeCarriesItsParameterSets) {
    EXPECT_TRUE(pack(annexB({kSps, kPps, kIdr})));
    EXPECT_EQ(frame.parameterSets, (std::vector<Bytes>{kSps, kPps}));
    EXPECT_EQ(frame.data, lengthPrefixed({kIdr}));
}

TEST_F(AccessUnitPackerTest, LaterSliceIsADeltaFrameWithoutParameterSets) {
    pack(annexB({kSps, kPps, kIdr}));
    EXPECT_FALSE(pack(annexB({kSlice})));
    EXPECT_TRUE(frame.parameterSets.empty());
    EXPECT_EQ(frame.data, lengthPrefixed({kSlice}));
}

TEST_F(AccessUnitPackerTest, ForcedKeyframeWithoutParameterSetsGetsTheCachedOnes) {
    pack(annexB({kSps, kPps, kIdr}));
    pack(annexB({kSlice}));
    EXPECT_TRUE(pack(annexB({kIdr})));
    EXPECT_EQ(frame.parameterSets, (std::vector<Bytes>{kSps, kPps}));
    EXPECT_EQ(frame.data, lengthPrefixed({kIdr}));
}

TEST_F(AccessUnitPackerTest, KeyframeWithNoneEverSeenAndNoHeaderCarriesNone) {
    EXPECT_TRUE(pack(annexB({kIdr})));
    EXPECT_TRUE(frame.parameterSets.empty());
    int asked = 0;
    EXPECT_TRUE(pack(annexB({kIdr}), false, [&] {
        ++asked;
        return Bytes{};
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(frame.parameterSets.empty());
}

TEST_F(AccessUnitPackerTest, SequenceHeaderFillsAnEmptyCacheOnce) {
    int asked = 0;
    auto header = [&] {
        ++asked;
        return annexB({kSps, kPps});
    };
    EXPECT_TRUE(pack(annexB({kIdr}), false, header));
    EXPECT_EQ(frame.parameterSets, (std::vector<Bytes>{kSps, kPps}));
    EXPECT_TRUE(pack(annexB({kIdr}), false, header));
    EXPECT_FALSE(pack(annexB({kSlice}), false, header));
    EXPECT_EQ(asked, 1);
}

TEST_F(AccessUnitPackerTest, NewerParameterSetsReplaceTheCache) {
    pack(annexB({kSps, kPps, kIdr}));
    const Bytes sps2 = {0x67, 0x64, 0x00, 0x1F};
    const Bytes pps2 = {0x68, 0xCB};
    pack(annexB({sps2, pps2, kSlice}));  // a delta frame carries none, but they are kept
    EXPECT_TRUE(frame.parameterSets.empty());
    EXPECT_TRUE(pack(annexB({kIdr})));
    EXPECT_EQ(frame.parameterSets, (std::vector<Bytes>{sps2, pps2}));
}

TEST_F(AccessUnitPackerTest, AccessUnitDelimiterIsNeverStored) {
    EXPECT_TRUE(pack(annexB({kAud, kSps, kPps, kSei, kIdr})));
    EXPECT_EQ(frame.data, lengthPrefixed({kSei, kIdr}));
    EXPECT_FALSE(pack(annexB({kAud, kSlice, kAud})));
    EXPECT_EQ(frame.data, lengthPrefixed({kSlice}));
}

TEST_F(AccessUnitPackerTest, CleanPointMakesAKeyframeWithoutIdr) {
    pack(annexB({kSps, kPps, kIdr}));
    EXPECT_TRUE(pack(annexB({kSlice}), true));
    EXPECT_EQ(frame.parameterSets, (std::vector<Bytes>{kSps, kPps}));
}

TEST_F(AccessUnitPackerTest, EmptyUnitsAndParameterSetsOnlyLeaveNoData) {
    EXPECT_FALSE(pack(Bytes{0, 0, 1, 0, 0, 1}));
    EXPECT_TRUE(frame.data.empty());
    EXPECT_FALSE(pack(annexB({kSps, kPps})));
    EXPECT_TRUE(frame.data.empty());
    EXPECT_EQ(packer.sps(), kSps);
    EXPECT_EQ(packer.pps(), kPps);
}

TEST_F(AccessUnitPackerTest, ReplacesWhatTheFrameHeldBefore) {
    frame.parameterSets = {{1}, {2}, {3}};
    frame.data = {9, 9, 9};
    EXPECT_FALSE(pack(annexB({kSlice, kSlice})));
    EXPECT_TRUE(frame.parameterSets.empty());
    EXPECT_EQ(frame.data, lengthPrefixed({kSlice, kSlice}));
}

// What the viewer rebuilds for its decoder: the parameter sets and the stored units, each behind
// a start code, with no delimiter.
TEST_F(AccessUnitPackerTest, PackedFrameTurnsBackIntoTheSameUnits) {
    pack(annexB({kAud, kSps, kPps, kSei, kIdr}));
    EXPECT_EQ(toAnnexB(frame), annexB({kSps, kPps, kSei, kIdr}));
    pack(annexB({kAud, kSlice}));
    EXPECT_EQ(toAnnexB(frame), annexB({kSlice}));
}

TEST_F(AccessUnitPackerTest, TruncatedLastUnitIsLeftOutOfTheStream) {
    pack(annexB({kSps, kPps, kIdr, kSlice}));
    EncodedFrame cut = frame;
    cut.data.resize(cut.data.size() - 1);  // the second unit's length now runs past the end
    EXPECT_EQ(toAnnexB(cut), annexB({kSps, kPps, kIdr}));
    cut.data.resize(4 + kIdr.size() + 2);  // only half of the second length field is left
    EXPECT_EQ(toAnnexB(cut), annexB({kSps, kPps, kIdr}));
}

}  // namespace
}  // namespace ov

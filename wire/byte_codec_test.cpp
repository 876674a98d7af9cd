#include "wire/byte_codec.hpp"

#include <gtest/gtest.h>

#include "wire/test_support.hpp"

namespace ov {
namespace {

using test::errorOf;
using test::hex;

TEST(ByteReader, EveryWidthOnEmptyBufferIsTruncated) {
    ByteReader r(nullptr, 0);
    EXPECT_EQ(errorOf([&] { r.readU8(); }), "truncated");
    EXPECT_EQ(errorOf([&] { r.readU16(); }), "truncated");
    EXPECT_EQ(errorOf([&] { r.readU32(); }), "truncated");
    EXPECT_EQ(errorOf([&] { r.readU64(); }), "truncated");
    EXPECT_EQ(errorOf([&] { r.readFixed<6>(); }), "truncated");
    EXPECT_EQ(errorOf([&] { r.readEndpoint(); }), "truncated");
    EXPECT_TRUE(r.readRest().empty());
}

TEST(ByteReader, FieldCutAnywhereIsTruncated) {
    Bytes b = hex("01 02 03 04 05 06 07");
    for (size_t len = 0; len < 8; ++len) {
        ByteReader r(b.data(), len);
        EXPECT_EQ(errorOf([&] { r.readU64(); }), "truncated") << len;
    }
}

TEST(ByteReader, String16LongerThanBufferYieldsNothing) {
    Bytes b = hex("00 05 61 62 63 64");
    ByteReader r(b);
    EXPECT_EQ(errorOf([&] { r.readString16(); }), "truncated");
}

TEST(ByteReader, BigEndianIntegers) {
    Bytes b = hex("01 0203 04050607 08090A0B0C0D0E0F");
    ByteReader r(b);
    EXPECT_EQ(r.readU8(), 0x01);
    EXPECT_EQ(r.readU16(), 0x0203);
    EXPECT_EQ(r.readU32(), 0x04050607u);
    EXPECT_EQ(r.readU64(), 0x08090A0B0C0D0E0Full);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_TRUE(r.readRest().empty());
}

TEST(ByteWriter, String8IsCutToMaximum) {
    ByteWriter w;
    w.putString8(std::string(300, 'x'), 255);
    ASSERT_EQ(w.size(), 256u);
    EXPECT_EQ(w.bytes()[0], 255);
    w = ByteWriter();
    w.putString16("abcdef", 4);
    EXPECT_EQ(w.bytes(), hex("0004 61626364"));
}

TEST(ByteWriter, HostIdFieldIsSpacePaddedAndReadVerbatim) {
    ByteWriter w;
    w.putHostIdField("ABC");
    EXPECT_EQ(w.bytes(), hex("414243 20202020202020"));
    ByteReader r(w.bytes());
    EXPECT_EQ(r.readHostIdField(), "ABC       ");
    w = ByteWriter();
    w.putHostIdField("ABCDEFGHJKMN");
    EXPECT_EQ(w.size(), 10u);
}

TEST(ByteWriter, EndpointListIsCappedAtEightReaderTakesAnyCount) {
    std::vector<Endpoint> list(12, Endpoint{0x7F000001, 9000});
    ByteWriter w;
    w.putEndpointList(list);
    ASSERT_EQ(w.size(), 1u + 48u);
    EXPECT_EQ(w.bytes()[0], 8);

    ByteWriter big;
    big.putU8(12);
    for (int i = 0; i < 12; ++i)
        big.putEndpoint(Endpoint{uint32_t(i), uint16_t(i)});
    ByteReader r(big.bytes());
    auto got = r.readEndpointList();
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[11], (Endpoint{11, 11}));
}

TEST(ByteWriter, EndpointLayout) {
    ByteWriter w;
    w.putEndpoint(Endpoint{0xC0A80114, 9000});
    EXPECT_EQ(w.bytes(), hex("C0A80114 2328"));
}

TEST(ByteWriter, FloatTravelsAsBitPattern) {
    ByteWriter w;
    w.putF32(1.0f);
    EXPECT_EQ(w.bytes(), hex("3F800000"));
    ByteReader r(w.bytes());
    EXPECT_EQ(r.readF32(), 1.0f);
}

}  // namespace
}  // namespace ov

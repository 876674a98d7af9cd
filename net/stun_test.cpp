#include "net/stun.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "net/endpoint_text.hpp"

namespace ov {
namespace {

const StunTransactionId kTid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Builds a Binding Success Response with the given attributes (type, value).
struct Response {
    std::vector<uint8_t> bytes;
    explicit Response(const StunTransactionId& tid = kTid) {
        bytes = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
        bytes.insert(bytes.end(), tid.begin(), tid.end());
    }
    Response& attr(uint16_t type, std::vector<uint8_t> value) {
        bytes.push_back(uint8_t(type >> 8));
        bytes.push_back(uint8_t(type));
        bytes.push_back(uint8_t(value.size() >> 8));
        bytes.push_back(uint8_t(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        while (bytes.size() % 4)
            bytes.push_back(0);
        return finish();
    }
    Response& address(uint16_t type, Endpoint e, uint8_t family = 1) {
        if (type == kStunAttrXorMappedAddress) {
            e.port ^= 0x2112;
            e.address ^= kStunMagicCookie;
        }
        return attr(type,
                    {0, family, uint8_t(e.port >> 8), uint8_t(e.port), uint8_t(e.address >> 24),
                     uint8_t(e.address >> 16), uint8_t(e.address >> 8), uint8_t(e.address)});
    }
    Response& finish() {
        size_t len = bytes.size() - 20;
        bytes[2] = uint8_t(len >> 8);
        bytes[3] = uint8_t(len);
        return *this;
    }
    std::optional<Endpoint> parse(const StunTransactionId& tid = kTid) const {
        return parseStunResponse(bytes.data(), bytes.size(), tid);
    }
};

Endpoint ep(const char* text) {
    return *parseEndpoint(text);
}

TEST(StunRequest, BindingRequestLayout) {
    auto r = makeStunRequest(kTid);
    std::vector<uint8_t> want = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                                 3,    4,    5,    6,    7,    8,    9,    10,   11, 12};
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.end()), want);
    EXPECT_NE(makeStunRequest().transactionId, makeStunRequest().transactionId);
}

TEST(StunResponse, XorMappedAfterMappedWins) {
    Response r;
    r.address(kStunAttrMappedAddress, ep("198.51.100.7:40000"))
        .address(kStunAttrXorMappedAddress, ep("198.51.100.9:40001"));
    EXPECT_EQ(r.parse(), ep("198.51.100.9:40001"));
}

TEST(StunResponse, MappedAloneAndLastMappedCounts) {
    Response r;
    r.address(kStunAttrMappedAddress, ep("198.51.100.7:40000"))
        .attr(0x8022, {'x', 'y', 'z'})
        .address(kStunAttrMappedAddress, ep("198.51.100.8:40002"));
    EXPECT_EQ(r.parse(), ep("198.51.100.8:40002"));
}

TEST(StunResponse, RejectedResponsesGiveNothing) {
    Response good;
    good.address(kStunAttrXorMappedAddress, ep("203.0.113.1:5000"));
    ASSERT_TRUE(good.parse());

    StunTransactionId other = kTid;
    other[11] ^= 1;
    EXPECT_FALSE(good.parse(other)) << "one wrong transaction-ID byte";

    Response ipv6;
    ipv6.address(kStunAttrXorMappedAddress, ep("203.0.113.1:5000"), 0x02);
    EXPECT_FALSE(ipv6.parse()) << "IPv6 family";

    Response longer = good;
    longer.bytes[3] += 4;
    EXPECT_FALSE(longer.parse()) << "declared length beyond the datagram";

    Response overrun;
    overrun.address(kStunAttrXorMappedAddress, ep("203.0.113.1:5000"));
    overrun.bytes[23] = 40;  // attribute value runs past the end
    overrun.finish();
    EXPECT_FALSE(overrun.parse());

    Response wrongType = good;
    wrongType.bytes[1] = 0x11;  // error response
    EXPECT_FALSE(wrongType.parse());

    Response noAttributes;
    noAttributes.finish();
    EXPECT_FALSE(noAttributes.parse());

    Response shortValue;
    shortValue.attr(kStunAttrXorMappedAddress, {0, 1, 0, 0});
    EXPECT_FALSE(shortValue.parse());

    EXPECT_FALSE(parseStunResponse(good.bytes.data(), 19, kTid));
}

TEST(StunResponse, Rfc5769SampleIpv4Response) {
    // RFC 5769 2.2: SOFTWARE, XOR-MAPPED-ADDRESS 192.0.2.1:32853, MESSAGE-INTEGRITY and
    // FINGERPRINT; the attributes around the address are walked over.
    const std::vector<uint8_t> sample = {
        0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
        0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74,
        0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01,
        0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99,
        0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b,
        0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
    const StunTransactionId tid = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                                   0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
    EXPECT_EQ(parseStunResponse(sample.data(), sample.size(), tid), ep("192.0.2.1:32853"));
}

TEST(StunResponse, PaddingCutShortAtEndIsAccepted) {
    Response r;
    r.address(kStunAttrXorMappedAddress, ep("203.0.113.1:5000")).attr(0x8028, {1});
    r.bytes.resize(r.bytes.size() - 3);  // drop the padding of the last attribute
    r.finish();
    EXPECT_EQ(r.parse(), ep("203.0.113.1:5000"));
}

}  // namespace
}  // namespace ov

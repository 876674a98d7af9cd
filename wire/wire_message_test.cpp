#include "wire/wire_message.hpp"

#include <gtest/gtest.h>

#include <set>

#include "wire/test_support.hpp"

namespace ov {
namespace {

using test::errorOf;
using test::filled;
using test::hex;
using test::repeat;
using test::toHex;

using Layout = test::Layout<WireMessage>;

// Canonical datagrams of every wire type.
std::vector<Layout> layouts() {
    const Endpoint lan{0xC0A80114, 9000};  // 192.168.1.20:9000 is C0A80114 2328
    const Endpoint wan{0xCB007105, 21116};
    return {
        {"Register",
         "4F560110 41424344454647484A4B" + repeat("11", 32) + "0000018D2A3B4C5D" +
             repeat("22", 64) + "02 C0A801142328 CB007105527C",
         {.type = 0x10,
          .endpoints = {lan, wan},
          .hostId = "ABCDEFGHJK",
          .identityKey = filled<32>(0x11),
          .signature = filled<64>(0x22),
          .timestamp = 0x18D2A3B4C5D},
         4 + 10 + 32 + 8 + 64 + 1 + 12},
        {"PublicEndpoint", "4F560111 CB007105527C", {.type = 0x11, .endpoint = wan}, 10},
        {"Connect",
         "4F560112 4142432020202020202000000000000000FF 01 C0A801142328",
         {.type = 0x12, .token = 0xFF, .endpoints = {lan}, .hostId = "ABC       "},
         4 + 10 + 8 + 1 + 6},
        {"IntroduceToHost",
         "4F560113 7FFFFFFFFFFFFFFF 00 CB007105527C 01 C0A801142328",
         {.type = 0x13,
          .token = 0x7FFFFFFFFFFFFFFF,
          .forHost = true,
          .endpoint = wan,
          .endpoints = {lan}},
         4 + 8 + 1 + 6 + 1 + 6},
        {"IntroduceToClient",
         "4F560113 0000000000000001 01 C0A801142328 00",
         {.type = 0x13, .token = 1, .endpoint = lan},
         4 + 8 + 1 + 6 + 1},
        {"ServerError", "4F560114 01", {.type = 0x14, .errorCode = 1}, 5},
        {"Relay",
         "4F560115 0000000000000002 4F560116",
         {.type = 0x15, .token = 2, .data = {0x4F, 0x56, 0x01, 0x16}},
         12},
        {"RelayEmpty", "4F560115 0000000000000002", {.type = 0x15, .token = 2}, 12},
        {"Probe",
         "4F560116 0000000000000003 01 00000000000F4240",
         {.type = 0x16, .token = 3, .isReply = true, .probeTime = 1000000},
         21},
        {"HandshakeHello",
         "4F560120" + repeat("33", 32),
         {.type = 0x20, .ephemeralKey = filled<32>(0x33)},
         36},
        {"HandshakeReply",
         "4F560121" + repeat("33", 32) + repeat("44", 32) + repeat("55", 64),
         {.type = 0x21,
          .ephemeralKey = filled<32>(0x33),
          .identityKey = filled<32>(0x44),
          .signature = filled<64>(0x55)},
         4 + 32 + 32 + 64},
        {"Sealed",
         "4F560122 0000000000000009 A1A2A3",
         {.type = 0x22, .data = hex("4F560122 0000000000000009 A1A2A3")},
         4},
    };
}

TEST(WireLayout, EveryTypeDecodesAndEncodesByteExact) {
    test::expectLayoutsBothWays(
        layouts(), [](const uint8_t* d, size_t n) { return decodeWireMessage(d, n); },
        encodeWireMessage);
}

TEST(WireLayout, EveryCutIsTruncatedUntilTheShortestValidPrefix) {
    test::expectCutsTruncated(layouts(),
                              [](const uint8_t* d, size_t n) { decodeWireMessage(d, n); });
}

TEST(WireDecode, HeaderErrorsInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "truncated"},
        {"4F", "truncated"},
        {"4F57", "bad magic"},
        {"4F56", "truncated"},
        {"4F5602", "bad version"},
        {"4F5601", "truncated"},
        {"4F570122", "bad magic"},
        {"4F560222", "bad version"},
        {"4F560100", "unknown wire type"},
        {"4F560101", "unknown wire type"},
        {"4F56010F", "unknown wire type"},
        {"4F560117", "unknown wire type"},
        {"4F56011F", "unknown wire type"},
        {"4F560123", "unknown wire type"},
        {"4F5601FF", "unknown wire type"},
        {"4F560122", ""},
    };
    for (const auto& [h, error] : cases) {
        Bytes bytes = hex(h);
        EXPECT_EQ(errorOf([&] { decodeWireMessage(bytes); }), error) << h;
    }
}

TEST(WireDecode, IntroduceSideByteIsInverted) {
    const std::pair<const char*, bool> cases[] = {
        {"00", true}, {"01", false}, {"07", false}, {"FF", false}};
    for (const auto& [side, forHost] : cases) {
        Bytes bytes = hex("4F560113 0000000000000001" + std::string(side) + "000000000000 00");
        EXPECT_EQ(decodeWireMessage(bytes).forHost, forHost) << side;
    }
    EXPECT_EQ(encodeWireMessage({.type = 0x13, .forHost = true})[12], 0);
    EXPECT_EQ(encodeWireMessage({.type = 0x13, .forHost = false})[12], 1);
}

TEST(WireDecode, LenientForms) {
    const std::vector<std::pair<std::string, WireMessage>> cases = {
        {"4F560116 0000000000000003 02 0000000000000004 FF",
         {.type = 0x16, .token = 3, .isReply = true, .probeTime = 4}},
        {"4F560114 05 FFFF", {.type = 0x14, .errorCode = 5}},
        {"4F560111 CB007105527C 00", {.type = 0x11, .endpoint = {0xCB007105, 21116}}},
        // Sealed keeps even a datagram too short for its sequence number, header included.
        {"4F560122", {.type = 0x22, .data = {0x4F, 0x56, 0x01, 0x22}}},
        {"4F560122 00", {.type = 0x22, .data = {0x4F, 0x56, 0x01, 0x22, 0x00}}},
    };
    for (const auto& [h, message] : cases) {
        Bytes bytes = hex(h);
        EXPECT_EQ(decodeWireMessage(bytes), message) << h;
    }
}

TEST(WireDecode, EndpointListTakesAnyCount) {
    std::string h = "4F560112 41424344454647484A4B 0000000000000001 0C";
    for (int i = 0; i < 12; ++i)
        h += "0A00000" + std::to_string(i % 10) + "0001";
    WireMessage m = decodeWireMessage(hex(h));
    ASSERT_EQ(m.endpoints.size(), 12u);
    EXPECT_EQ(m.endpoints[11], (Endpoint{0x0A000001, 1}));
    EXPECT_EQ(errorOf([&] { decodeWireMessage(hex(h.substr(0, h.size() - 2))); }), "truncated");
}

std::vector<WireMessage> richMessages() {
    std::vector<Endpoint> many;
    for (uint32_t i = 0; i < 8; ++i)
        many.push_back({0xFFFFFF00 + i, uint16_t(65535 - i)});
    std::array<uint8_t, 32> key{};
    std::array<uint8_t, 64> sig{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 3 + 1);
    for (size_t i = 0; i < sig.size(); ++i)
        sig[i] = uint8_t(255 - i);
    Bytes inner = hex("4F560122 FFFFFFFFFFFFFFFF 00112233445566778899AABBCCDDEEFF");
    return {
        {.type = 0x10,
         .endpoints = many,
         .hostId = "ZZZZZZZZZZ",
         .identityKey = key,
         .signature = sig,
         .timestamp = 0xFFFFFFFFFFFFFFFF},
        {.type = 0x11, .endpoint = {0xFFFFFFFF, 0xFFFF}},
        {.type = 0x12, .token = 0x8000000000000000, .endpoints = many, .hostId = "0123456789"},
        {.type = 0x13, .token = 42, .forHost = true, .endpoint = {1, 2}, .endpoints = many},
        {.type = 0x13, .token = 43, .forHost = false, .endpoint = {3, 4}},
        {.type = 0x14, .errorCode = 0xFF},
        {.type = 0x15, .token = 0xFFFFFFFFFFFFFFFF, .data = inner},
        {.type = 0x16, .token = 7, .isReply = true, .probeTime = 0xFFFFFFFFFFFFFFFF},
        {.type = 0x16, .token = 8, .isReply = false, .probeTime = 1},
        {.type = 0x20, .ephemeralKey = key},
        {.type = 0x21, .ephemeralKey = key, .identityKey = filled<32>(0xEE), .signature = sig},
        {.type = 0x22, .data = inner},
    };
}

TEST(WireRoundTrip, EveryType) {
    std::set<uint8_t> types;
    for (const WireMessage& m : richMessages()) {
        SCOPED_TRACE(int(m.type));
        EXPECT_EQ(decodeWireMessage(encodeWireMessage(m)), m);
        types.insert(m.type);
    }
    EXPECT_EQ(types.size(), 10u);
}

TEST(WireEncode, ListsAndIdsAreCut) {
    WireMessage m{.type = 0x12, .hostId = "ABCDEFGHJKMNP"};
    for (uint32_t i = 0; i < 12; ++i)
        m.endpoints.push_back({i, uint16_t(i)});
    Bytes bytes = encodeWireMessage(m);
    ASSERT_EQ(bytes.size(), 4u + 10 + 8 + 1 + 48);
    EXPECT_EQ(bytes[22], 8);
    WireMessage back = decodeWireMessage(bytes);
    EXPECT_EQ(back.hostId, "ABCDEFGHJK");
    m.endpoints.resize(8);
    EXPECT_EQ(back.endpoints, m.endpoints);
}

TEST(WireEncode, SealedIsItsDataAndUnknownTypesAreTheHeader) {
    const Bytes anything = {1, 2, 3};
    EXPECT_EQ(encodeWireMessage({.type = 0x22, .data = anything}), anything);
    EXPECT_TRUE(encodeWireMessage({.type = 0x22}).empty());
    const std::pair<WireMessage, const char*> cases[] = {
        {{.type = 0x00}, "4F560100"},
        {{.type = 0x17, .token = 5, .data = anything}, "4F560117"},
        {{.type = 0xFF}, "4F5601FF"},
    };
    for (const auto& [m, h] : cases)
        EXPECT_EQ(toHex(encodeWireMessage(m)), toHex(hex(h)));
}

TEST(PeekWireType, ValidHeaderGivesTheTypeByte) {
    const std::pair<const char*, int> cases[] = {
        {"4F560122", 0x22}, {"4F560122 AABB", 0x22}, {"4F560199", 0x99},
        {"4F560100", 0},    {"4F5601", -1},          {"4F", -1},
        {"", -1},           {"4F570122", -1},        {"4E560122", -1},
        {"4F560222", -1},   {"4F560022", -1},
    };
    for (const auto& [h, type] : cases) {
        Bytes bytes = hex(h);
        EXPECT_EQ(peekWireType(bytes.data(), bytes.size()), type) << h;
    }
    EXPECT_EQ(peekWireType(nullptr, 0), -1);
}

}  // namespace
}  // namespace ov

/*
 * Checks the packet codec against fixed bytes, so a change to the wire format shows up as a
 * failing test. One table of hex datagrams is decoded, encoded and cut short; further tables feed
 * the decoder wrong, oversized and oddly formed bodies and compare the error text. Round trips of
 * nearly full packets then prove that encoding and decoding undo each other, and the last tests
 * show that the encoder cuts long fields but accepts bad values, which the decoder refuses. The
 * tests share only the helper tables, so they can run in any order.
 */
#include "wire/packet.hpp"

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

using Layout = test::Layout<Packet>;

// Canonical datagrams of every packet type and input kind.
std::vector<Layout> layouts() {
    // The three times differ from each other, so a codec that swapped two of them would fail both
    // the decode and the encode comparison.
    const VideoHeader video{.frameId = 7,
                            .fragmentIndex = 11,
                            .fragmentCount = 10,
                            .codec = 2,
                            .keyframe = true,
                            .fecGroup = 8,
                            .captureTime = 0x11,
                            .encodeTime = 0x22,
                            .sendTime = 0x33};
    // Header, 32 key bytes, 64 signature bytes, the remember byte, then a length byte of 3 and
    // "pc1": 4 + 32 + 64 + 1 + 1 + 3 = 105 bytes. The whole body is required, so the shortest
    // valid prefix in the table is 105 too.
    const std::string proof = "4F560115" + repeat("11", 32) + repeat("22", 64) + "01 03 706331";
    // Each entry holds a name, the bytes, the packet they stand for and the length of the shortest
    // prefix that still decodes. That length leaves out optional tails: AuthWithCodecs is 12 bytes
    // long but valid from 11, and Bye is valid without its reason. AudioData needs 18, its 17
    // fixed bytes plus at least one byte of frame. Numbers are big-endian, and the spaces only
    // group the fields.
    return {
        {"ClientReady", "4F560101", {.type = 1}, 4},
        {"VideoFragment",
         "4F560102 00000007 000B 000A 02 01 08 0000000000000011 0000000000000022 "
         "0000000000000033 AABBCC",
         {.type = 2, .video = video, .payload = {0xAA, 0xBB, 0xCC}},
         39},
        {"InputMove",
         "4F560103 01 3F000000 3F400000",
         {.type = 3, .input = {.kind = 1, .x = 0.5f, .y = 0.75f}},
         13},
        {"InputButton",
         "4F560103 02 03 01 3E800000 3F800000",
         {.type = 3, .input = {.kind = 2, .x = 0.25f, .y = 1.0f, .button = 3, .down = true}},
         15},
        {"InputWheel",
         "4F560103 03 BF800000 40000000",
         {.type = 3, .input = {.kind = 3, .x = -1.0f, .y = 2.0f}},
         13},
        {"InputKey",
         "4F560103 04 0041 01 0000000000000005",
         {.type = 3, .input = {.kind = 4, .down = true, .key = 0x41, .modifiers = 5}},
         16},
        {"InputText",
         "4F560103 05 0003 616263",
         {.type = 3, .input = {.kind = 5, .text = "abc"}},
         10},
        {"KeyframeRequest", "4F560104", {.type = 4}, 4},
        {"Ping", "4F560105 0102030405060708", {.type = 5, .echoTime = 0x0102030405060708}, 12},
        {"Pong",
         "4F560106 0000000000000001 0000000000000002",
         {.type = 6, .echoTime = 1, .hostTime = 2},
         20},
        {"AuthWithCodecs",
         "4F560107 06 313233343536 01",
         {.type = 7, .pin = "123456", .codecs = 1},
         11},
        {"AuthWithoutCodecs", "4F560107 06 313233343536", {.type = 7, .pin = "123456"}, 11},
        {"AuthWithReports",
         "4F560107 06 313233343536 01 52",
         {.type = 7, .pin = "123456", .codecs = 1, .receiverReports = true},
         11},
        {"AuthWithReportsOnly",
         "4F560107 06 313233343536 00 52",
         {.type = 7, .pin = "123456", .receiverReports = true},
         11},
        {"AuthResult", "4F560108 01 012C", {.type = 8, .accepted = true, .lockSeconds = 300}, 7},
        {"Nack",
         "4F560109 00000009 0002 0003 0005",
         {.type = 9, .nackFrame = 9, .missing = {3, 5}},
         14},
        {"Bye", "4F56010A 02", {.type = 10, .byeReason = 2}, 4},
        {"TransferOffer",
         "4F56010B 0000000C 01 0000000000000400 03 612E74",
         {.type = 11,
          .transferId = 12,
          .transferKind = 1,
          .transferSize = 1024,
          .transferName = "a.t"},
         21},
        {"TransferData",
         "4F56010C 0000000C 0000000000000010 DEAD",
         {.type = 12, .payload = {0xDE, 0xAD}, .transferId = 12, .transferOffset = 16},
         16},
        {"TransferAck",
         "4F56010D 0000000C 0000000000000020 01",
         {.type = 13, .transferId = 12, .transferOffset = 32, .transferStatus = 1},
         17},
        {"HostData",
         "4F56010E 00000003 0000000000000004 BEEF",
         {.type = 14, .payload = {0xBE, 0xEF}, .dataId = 3, .dataValue = 4},
         16},
        {"DisplayList",
         "4F56010F 00000001 02 00000010 0780 0438 01 41 00000011 0500 02D0 00",
         {.type = 15, .displayIndex = 1, .displays = {{16, 1920, 1080, "A"}, {17, 1280, 720, ""}}},
         28},
        {"SelectDisplay", "4F560110 00000002", {.type = 16, .displayIndex = 2}, 8},
        {"Power", "4F560111 03", {.type = 17, .power = PowerCommand::Command3}, 5},
        {"WakeInfo",
         "4F560112 001122334455 02 C0A80101 0A000001",
         {.type = 18,
          .hardwareAddress = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
          .addresses = {0xC0A80101, 0x0A000001}},
         19},
        {"Unlock", "4F560113 0002 6869", {.type = 19, .unlockText = "hi"}, 8},
        {"HostFlag", "4F560114 01", {.type = 20, .hostFlag = true}, 5},
        {"DeviceProof",
         proof,
         {.type = 21,
          .devicePublicKey = filled<32>(0x11),
          .deviceSignature = filled<64>(0x22),
          .remember = true,
          .deviceName = "pc1"},
         105},
        {"ScreenRequest",
         "4F560116 0500 0320",
         {.type = 22, .screenWidth = 1280, .screenHeight = 800},
         8},
        {"WindowListRequest", "4F560117", {.type = 23}, 4},
        {"WindowList",
         "4F560118 01 00000042 01 54 02 6170",
         {.type = 24, .windows = {{0x42, "T", "ap"}}},
         14},
        {"SelectWindow", "4F560119 00000042", {.type = 25, .windowId = 0x42}, 8},
        {"AudioRequest", "4F560130 03", {.type = 0x30, .audioCodecs = 3}, 5},
        {"AudioFormatOpus",
         "4F560131 07 01 0000BB80 02 01E0 0001F400 00",
         {.type = 0x31, .audioFormat = {.stream = 7, .frameSamples = 480, .bitRate = 128000}},
         18},
        {"AudioFormatAac",
         "4F560131 01 02 0000BB80 02 0400 0001F400 02 1190",
         {.type = 0x31,
          .audioFormat = {.stream = 1,
                          .codec = 2,
                          .frameSamples = 1024,
                          .bitRate = 128000,
                          .config = {0x11, 0x90}}},
         20},
        {"AudioData",
         "4F560132 07 00000009 0000000000000042 FC01",
         {.type = 0x32,
          .payload = {0xFC, 0x01},
          .audio = {.stream = 7, .sequence = 9, .captureTime = 0x42}},
         18},
    };
}

// A new packet type needs an entry in layouts() to be covered here.
TEST(PacketLayout, EveryTypeDecodesAndEncodesByteExact) {
    // The lambda picks the pointer and length overload of decodePacket; encodePacket has a single
    // form and can be passed by name.
    test::expectLayoutsBothWays(
        layouts(), [](const uint8_t* d, size_t n) { return decodePacket(d, n); }, encodePacket);
}

// For VideoFragment the prefixes of 0 to 38 bytes must fail, while 39 bytes are a fragment with an
// empty payload. A field made optional or required in the decoder therefore needs a new number in
// layouts().
TEST(PacketLayout, EveryCutIsTruncatedUntilTheShortestValidPrefix) {
    // The decoded packet is dropped on purpose, since only the error matters for a cut datagram.
    test::expectCutsTruncated(layouts(), [](const uint8_t* d, size_t n) { decodePacket(d, n); });
}

// One datagram in hex and the error text it must give; an empty text means that it must decode.
struct DecodeCase {
    const char* hex;
    const char* error;
};

// Pins the order of the header checks: magic, version, type. Each is judged as soon as its bytes
// are there, so "4F57" is already bad magic, while the single byte "00" is only truncated because
// the magic needs two. Type 0x1A is 26, one above SelectWindow.
TEST(PacketDecode, HeaderErrorsInOrder) {
    const DecodeCase cases[] = {
        {"", "truncated"},
        {"4F", "truncated"},
        {"00", "truncated"},
        {"4F57", "bad magic"},
        {"4F56", "truncated"},
        {"4F5602", "bad version"},
        {"4F5601", "truncated"},
        {"4F570104", "bad magic"},
        {"4E560104", "bad magic"},
        {"4F560204", "bad version"},
        {"4F560004", "bad version"},
        {"4F560100", "unknown packet type"},
        {"4F56011A", "unknown packet type"},
        {"4F5601FF", "unknown packet type"},
        {"4F560104", ""},
    };
    for (const DecodeCase& c : cases) {
        Bytes bytes = hex(c.hex);
        EXPECT_EQ(errorOf([&] { decodePacket(bytes); }), c.error) << c.hex;
    }
}

// Several cases also fix which check comes first. Codec 3 with index 12 of 12 breaks two rules and
// must report the codec, and the same codec without the times behind it must not report
// truncation. Transfer kind, input kind and audio codec are likewise refused before the fields
// behind them are read.
TEST(PacketDecode, BodyErrors) {
    // 24 zero bytes fill the capture, encode and send times of a video header, 8 bytes each.
    const std::string times = repeat("00", 24);
    const std::vector<std::pair<std::string, const char*>> cases = {
        // VideoFragment: frame, index, count, codec, keyframe, group, three times.
        {"4F560102 00000001 000C 000A 01 00 08" + times, "fragment index"},
        {"4F560102 00000001 0000 0000 01 00 08" + times, "fragment index"},
        {"4F560102 00000001 0000 0000 01 00 00" + times, "fragment index"},
        {"4F560102 00000001 000A 000A 01 00 00" + times, "fragment index"},
        {"4F560102 00000001 000C 000A 03 00 08" + times, "codec"},
        {"4F560102 00000001 0000 0001 00 00 00" + times, "codec"},
        {"4F560102 00000001 0000 0001 03 00 00", "codec"},
        {"4F560102 00000001 0000 0001 01 00 00" + repeat("00", 23), "truncated"},
        {"4F560103", "truncated"},
        {"4F560103 00", "input kind"},
        {"4F560103 06", "input kind"},
        {"4F560103 FF 00000000 00000000", "input kind"},
        {"4F560103 05 0005 61626364", "truncated"},
        {"4F560107", "truncated"},
        {"4F560107 07 313233343536", "truncated"},
        {"4F560109 00000009 0002 0003", "truncated"},
        {"4F56010B 0000000C 00 0000000000000400 00", "transfer kind"},
        {"4F56010B 0000000C 03 0000000000000400 00", "transfer kind"},
        {"4F56010B 0000000C 03", "transfer kind"},
        {"4F56010F 00000001 02 00000010 0780 0438 01 41", "truncated"},
        {"4F560111", "truncated"},
        {"4F560111 00", "power command"},
        {"4F560111 05", "power command"},
        {"4F560111 FF", "power command"},
        {"4F560112 001122334455 03 C0A80101 0A000001", "truncated"},
        {"4F560113 0003 6869", "truncated"},
        {"4F560114", "truncated"},
        {"4F560118 01 00000042 05 54", "truncated"},
        {"4F560118 02 00000042 01 54 02 6170", "truncated"},
        // The audio types: an unknown codec, frames of impossible sizes, a cut config.
        {"4F560130", "truncated"},
        {"4F560131 01 00 0000BB80 02 01E0 0001F400 00", "audio codec"},
        {"4F560131 01 03 0000BB80 02 01E0 0001F400 00", "audio codec"},
        {"4F560131 01 FF", "audio codec"},
        {"4F560131 01 02 0000BB80 02 0400 0001F400 03 1190", "truncated"},
        {"4F560132 07 00000009 0000000000000042", "truncated"},
        {"4F560132 07 00000009 0000000000000042" + repeat("AB", 1401), "audio size"},
        {"4F560132 07 00000009 00000000000000", "truncated"},
    };
    for (const auto& [h, error] : cases) {
        Bytes bytes = hex(h);
        EXPECT_EQ(errorOf([&] { decodePacket(bytes); }), error) << h;
    }
}

// A list of up to 16 displays decodes whole, an empty one too; a longer list is refused
// before its records are read, whatever the datagram holds behind the count.
TEST(PacketDecode, DisplayListCount) {
    // The values sit on both sides of the limit of 16, and 255 is the most the one-byte count can
    // say.
    for (const size_t count : {size_t(0), size_t(1), size_t(16), size_t(17), size_t(255)}) {
        std::string h = "4F56010F 00000000 " + toHex(Bytes{uint8_t(count)});
        // Every announced record is really present, 11 bytes each, so a refusal of 17 or 255 comes
        // from the count and not from missing data.
        for (size_t i = 0; i < count; ++i)
            h += " 00000007 0780 0438 02 4131";
        const Bytes bytes = hex(h);
        if (count <= kMaxDisplays) {
            const Packet p = decodePacket(bytes);
            // A wrong size ends the test here, because the loop below would pass without checking
            // anything on an empty list.
            ASSERT_EQ(p.displays.size(), count);
            for (const DisplayInfo& d : p.displays)
                EXPECT_EQ(d, (DisplayInfo{7, 1920, 1080, "A1"}));
        } else {
            EXPECT_EQ(errorOf([&] { decodePacket(bytes); }), "display count") << count;
        }
    }
}

// Forms the encoder would not write but the decoder must accept: extra bytes behind a complete
// body, a missing Bye reason, an empty pin and flag bytes other than 0 and 1. Tightening one of
// them would refuse datagrams that decode today.
TEST(PacketDecode, LenientForms) {
    const std::string times = repeat("00", 24);
    // Flags are not all read alike. HostFlag takes the lowest bit, so FE is false and 03 is true,
    // while the button's down byte 02 counts as true although its lowest bit is 0. In the 65535
    // case the total is 131070; kept in 16 bits it would wrap to 65534 and index 65535 would be
    // refused.
    const std::vector<std::pair<std::string, Packet>> cases = {
        {"4F560104", {.type = 4}},
        {"4F560104 FFFF", {.type = 4}},
        {"4F560101 00", {.type = 1}},
        {"4F560117 AABB", {.type = 23}},
        {"4F56010A", {.type = 10}},
        {"4F56010A 02 FF", {.type = 10, .byeReason = 2}},
        {"4F560114 FE", {.type = 20}},
        {"4F560114 03", {.type = 20, .hostFlag = true}},
        {"4F560108 07 0001", {.type = 8, .accepted = true, .lockSeconds = 1}},
        {"4F560107 06 313233343536 00", {.type = 7, .pin = "123456"}},
        {"4F560107 06 313233343536 03 FF", {.type = 7, .pin = "123456", .codecs = 3}},
        {"4F560107 00", {.type = 7}},
        {"4F560105 0000000000000001 FFFF", {.type = 5, .echoTime = 1}},
        {"4F560103 02 01 02 00000000 00000000 FF",
         {.type = 3, .input = {.kind = 2, .button = 1, .down = true}}},
        {"4F560115" + repeat("00", 96) + "09 00", {.type = 21, .remember = true}},
        {"4F560109 00000001 0000", {.type = 9, .nackFrame = 1}},
        // 10 data fragments in groups of 8 make 2 parity fragments: index 11 is the last.
        {"4F560102 00000001 000B 000A 01 00 08" + times,
         {.type = 2,
          .video = {.frameId = 1, .fragmentIndex = 11, .fragmentCount = 10, .fecGroup = 8}}},
        // The total of 65535 data fragments plus parity does not fit 16 bits.
        {"4F560102 00000001 FFFF FFFF 01 01 01" + times,
         {.type = 2,
          .video = {.frameId = 1,
                    .fragmentIndex = 0xFFFF,
                    .fragmentCount = 0xFFFF,
                    .keyframe = true,
                    .fecGroup = 1}}},
        {"4F560102 00000001 0009 000A 01 00 00" + times,
         {.type = 2, .video = {.frameId = 1, .fragmentIndex = 9, .fragmentCount = 10}}},
    };
    for (const auto& [h, packet] : cases) {
        Bytes bytes = hex(h);
        // Whole packets are compared, so fields that the type does not carry must keep their
        // defaults.
        EXPECT_EQ(decodePacket(bytes), packet) << h;
    }
}

// Sweeps every combination of the three ranges. The largest total is 80, from 40 data fragments
// with group 1, so indices up to 90 pass the end in each case.
TEST(PacketDecode, FragmentIndexBelowDataPlusParityCount) {
    // The default codec 1 is valid, which leaves the index as the only thing that can be refused.
    Packet p{.type = 2};
    for (uint32_t count = 0; count <= 40; ++count) {
        for (uint32_t group = 0; group <= 12; ++group) {
            for (uint32_t index = 0; index <= 90; ++index) {
                p.video.fragmentCount = uint16_t(count);
                p.video.fecGroup = uint8_t(group);
                p.video.fragmentIndex = uint16_t(index);
                // For 9 data fragments in groups of 4 there are 3 parity fragments, so indices 0
                // to 11 are valid. Group 0 means no parity, and a count of 0 leaves no valid
                // index.
                bool valid = count > 0 && index < totalFragments(count, group);
                // This works because encodePacket writes bad indices without complaint and leaves
                // the refusal to the decoder.
                EXPECT_EQ(errorOf([&] { decodePacket(encodePacket(p)); }),
                          valid ? "" : "fragment index")
                    << count << " " << group << " " << index;
            }
        }
    }
}

// Every field of every type away from its default, near the edges of its range.
std::vector<Packet> richPackets() {
    std::vector<Packet> out;
    // Covers the types numbered 1 to 25; the audio types start at 0x30 and are checked by the
    // layout table and by tests of their own.
    for (uint8_t type = 1; type <= 25; ++type) {
        Packet p{.type = type};
        switch (PacketType(type)) {
            case PacketType::VideoFragment:
                // The values follow the member order of VideoHeader, so moving a member there
                // changes what they mean here.
                p.video = {0xFFFFFFFF,         200, 0xFFFF, 1, true, 255, 1ull << 63,
                           0xFFFFFFFFFFFFFFFF, 42};
                // Multiplying by 7 gives 256 different bytes before the pattern repeats, so lost
                // or shifted bytes show up.
                p.payload.resize(1100);
                for (size_t i = 0; i < p.payload.size(); ++i)
                    p.payload[i] = uint8_t(i * 7);
                break;
            case PacketType::Input:
                // A break would leave only the switch, and the push at the end of the loop would
                // add a default Move packet.
                continue;  // one per kind below
            case PacketType::Ping:
                p.echoTime = 0xFEDCBA9876543210;
                break;
            case PacketType::Pong:
                p.echoTime = 0xFFFFFFFFFFFFFFFF;
                p.hostTime = 1;
                break;
            case PacketType::Auth:
                // 64 bytes is exactly kMaxPinBytes; one more would be cut and the round trip would
                // not compare equal.
                p.pin = std::string(64, '9');
                p.codecs = 0xFF;
                break;
            case PacketType::AuthResult:
                p.accepted = true;
                p.lockSeconds = 0xFFFF;
                break;
            case PacketType::Nack:
                p.nackFrame = 0x80000001;
                // 400 is the cap for indices. They run down from 0xFFFF to 0xFE70, so the codec
                // must keep the order of the list and not sort it.
                for (uint16_t i = 0; i < 400; ++i)
                    p.missing.push_back(uint16_t(0xFFFF - i));
                break;
            case PacketType::Bye:
                p.byeReason = 0xFF;
                break;
            case PacketType::TransferOffer:
                p.transferId = 0xFFFFFFFF;
                // The default is 2, so 1 shows that the field really travels; 0 and 3 are refused
                // on decoding.
                p.transferKind = 1;
                p.transferSize = 0xFFFFFFFFFFFF;
                // 255 is both the cap and the most that the one-byte length in front of the name
                // can hold.
                p.transferName = std::string(255, 'n');
                break;
            case PacketType::TransferData:
                p.transferId = 5;
                // This lies 16 below the 64-bit limit, so offset plus the 1000 payload bytes runs
                // past it. The codec carries the offset as it is; whoever uses it has to check the
                // sum.
                p.transferOffset = 0xFFFFFFFFFFFFFFF0;
                p.payload = Bytes(1000, 0x5A);
                break;
            case PacketType::TransferAck:
                p.transferId = 6;
                p.transferOffset = 1ull << 40;
                p.transferStatus = 2;
                break;
            case PacketType::HostData:
                p.dataId = 0xABCDEF01;
                p.dataValue = 0x123456789;
                p.payload = Bytes{0, 1, 2};
                break;
            case PacketType::DisplayList:
                p.displayIndex = 15;
                // Each of the 16 displays gets a name of a different letter at the full 64 bytes,
                // so records in the wrong order would not compare equal.
                for (uint32_t i = 0; i < 16; ++i)
                    p.displays.push_back({i * 1000, 3840, 2160, std::string(64, char('a' + i))});
                break;
            case PacketType::SelectDisplay:
                p.displayIndex = 0xFFFFFFFF;
                break;
            case PacketType::Power:
                // Command4 is the highest command the decoder takes; 5 is refused.
                p.power = PowerCommand::Command4;
                break;
            case PacketType::WakeInfo:
                p.hardwareAddress = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA};
                for (uint32_t i = 0; i < 8; ++i)
                    p.addresses.push_back(0xC0A80000 + i);
                break;
            case PacketType::Unlock:
                // A length of 256 does not fit in one byte, which is why this text has a two-byte
                // length.
                p.unlockText = std::string(256, 'u');
                break;
            case PacketType::HostFlag:
                p.hostFlag = true;
                break;
            case PacketType::DeviceProof:
                // The key counts up from 1 and the signature down from 255, so the two arrays
                // cannot be mixed up or reversed unnoticed.
                for (size_t i = 0; i < 32; ++i)
                    p.devicePublicKey[i] = uint8_t(i + 1);
                for (size_t i = 0; i < 64; ++i)
                    p.deviceSignature[i] = uint8_t(255 - i);
                p.remember = true;
                // The name has 10 characters but 12 bytes in UTF-8, and its length on the wire
                // counts bytes.
                p.deviceName = "\xC3\xA9t\xC3\xA9 laptop";
                break;
            case PacketType::ScreenRequest:
                p.screenWidth = 0xFFFF;
                p.screenHeight = 1;
                break;
            case PacketType::WindowList:
                // 40 windows with 60-byte titles reach both caps, while the application names grow
                // from 0 to 39 bytes and so include an empty one.
                for (uint32_t i = 0; i < 40; ++i)
                    p.windows.push_back(
                        {0xFFFFFF00 + i, std::string(60, 't'), std::string(i, 'a')});
                break;
            case PacketType::SelectWindow:
                p.windowId = 0xDEADBEEF;
                break;
            // ClientReady, KeyframeRequest and WindowListRequest end up here. A new type within
            // the loop's range but without a case would too, and would be tested with default
            // values only.
            default:
                break;  // no body
        }
        out.push_back(p);
    }
    // Holds one event per input kind. The floats include a negative zero and a value near the
    // largest float, which survive only if the bits are sent unchanged, and the text is exactly at
    // its cap of 1024 bytes.
    const InputEvent inputs[] = {
        {.kind = 1, .x = 0.123456f, .y = 0.999999f},
        {.kind = 2, .x = 1.0f, .y = -0.0f, .button = 5, .down = true},
        {.kind = 3, .x = -120.0f, .y = 3.4e38f},
        {.kind = 4, .down = true, .key = 0xFFFF, .modifiers = 0xFFFFFFFFFFFFFFFF},
        {.kind = 5, .text = std::string(1024, 'x')},
    };
    for (const InputEvent& e : inputs)
        out.push_back({.type = 3, .input = e});
    return out;
}

TEST(PacketRoundTrip, EveryTypeAndInputKind) {
    std::set<uint8_t> types;
    std::set<uint8_t> kinds;
    for (const Packet& p : richPackets()) {
        // Without the cast the uint8_t type would be printed as a character instead of a number.
        SCOPED_TRACE(int(p.type));
        Bytes bytes = encodePacket(p);
        Packet back = decodePacket(bytes);
        EXPECT_EQ(back, p);
        // Packet comparison treats -0.0 and 0.0 as equal, so only the bytes, 80000000 against
        // 00000000, show a lost sign.
        EXPECT_EQ(encodePacket(back), bytes);  // also catches -0.0 becoming 0.0
        types.insert(p.type);
        if (p.type == uint8_t(PacketType::Input))
            kinds.insert(p.input.kind);
    }
    // 24 types come from the loop and Input from the list of events. The sets guard against a type
    // or kind dropping out of richPackets() unnoticed.
    EXPECT_EQ(types.size(), 25u);
    EXPECT_EQ(kinds.size(), 5u);
}

// With no codecs the body is the length byte and the six digits, 4 + 1 + 6 = 11 bytes. The layout
// table shows the exception: a zero codec byte is written when the receiver reports tag must
// follow it.
TEST(PacketEncode, AuthWritesTheCodecByteOnlyWhenSet) {
    EXPECT_EQ(encodePacket({.type = 7, .pin = "123456"}).size(), 11u);
    EXPECT_EQ(encodePacket({.type = 7, .pin = "123456", .codecs = 1}).size(), 12u);
}

TEST(PacketEncode, NackIsCutToFourHundredIndices) {
    Packet p{.type = 9, .nackFrame = 3};
    for (uint16_t i = 0; i < 500; ++i)
        p.missing.push_back(i);
    Bytes bytes = encodePacket(p);
    // Header 4, frame 4, count 2 and 400 indices of 2 bytes make 810 bytes.
    ASSERT_EQ(bytes.size(), 4u + 4 + 2 + 800);
    // Bytes 8 and 9 hold the count, 0x0190 = 400. It must be the count after the cut, or the
    // decoder would look for 500 indices and find the datagram truncated.
    EXPECT_EQ(bytes[8], 0x01);
    EXPECT_EQ(bytes[9], 0x90);
    Packet back = decodePacket(bytes);
    p.missing.resize(400);
    EXPECT_EQ(back, p);
}

TEST(PacketEncode, InputTextIsCutTo1024Bytes) {
    Bytes bytes = encodePacket({.type = 3, .input = {.kind = 5, .text = std::string(2000, 'q')}});
    ASSERT_EQ(bytes.size(), 4u + 1 + 2 + 1024);
    // The length follows the header and the kind byte and reads 0x0400 = 1024, the size after the
    // cut.
    EXPECT_EQ(bytes[5], 0x04);
    EXPECT_EQ(bytes[6], 0x00);
    EXPECT_EQ(decodePacket(bytes).input.text, std::string(1024, 'q'));
}

TEST(PacketEncode, StringsAndListsAreCutToTheirMaximums) {
    Packet displays{.type = 15};
    // Both limits are passed at once: 20 displays against 16, and names of 100 bytes against 64.
    for (uint32_t i = 0; i < 20; ++i)
        displays.displays.push_back({i, 1, 2, std::string(100, 'd')});
    Packet windows{.type = 24};
    for (uint32_t i = 0; i < 50; ++i)
        windows.windows.push_back({i, std::string(100, 't'), std::string(61, 'a')});
    Packet wake{.type = 18};
    for (uint32_t i = 0; i < 10; ++i)
        wake.addresses.push_back(i);

    // Encodes the oversized packet, then lets expect trim the caller's copy to what should have
    // survived.
    auto check = [](const char* name, Packet in, auto expect) {
        SCOPED_TRACE(name);
        // Encoding has to come before expect(in); a packet trimmed first would never reach the cut
        // in the encoder.
        Packet back = decodePacket(encodePacket(in));
        expect(in);
        EXPECT_EQ(back, in);
    };
    check("pin", {.type = 7, .pin = std::string(100, '1')}, [](Packet& p) { p.pin.resize(64); });
    // The default transfer kind 2 is one the decoder accepts, so only the name differs after the
    // trip.
    check("transfer name", {.type = 11, .transferName = std::string(300, 'f')},
          [](Packet& p) { p.transferName.resize(255); });
    check("unlock", {.type = 19, .unlockText = std::string(300, 'u')},
          [](Packet& p) { p.unlockText.resize(256); });
    check("device name", {.type = 21, .deviceName = std::string(65, 'n')},
          [](Packet& p) { p.deviceName.resize(64); });
    check("displays", displays, [](Packet& p) {
        p.displays.resize(16);
        for (DisplayInfo& d : p.displays)
            d.name.resize(64);
    });
    check("windows", windows, [](Packet& p) {
        p.windows.resize(40);
        for (WindowInfo& w : p.windows) {
            w.title.resize(60);
            w.application.resize(60);
        }
    });
    check("wake addresses", wake, [](Packet& p) { p.addresses.resize(8); });
    check("audio config", {.type = 0x31, .audioFormat = {.config = Bytes(100, 0x5A)}},
          [](Packet& p) { p.audioFormat.config.resize(kMaxAudioConfig); });
}

TEST(PacketDecode, AudioFramesUpToTheLargestSize) {
    // These are the two ends of the valid range; BodyErrors shows that an empty frame is truncated
    // and that 1401 bytes are refused.
    for (size_t size : {size_t(1), kMaxAudioFrameBytes}) {
        Packet in{.type = uint8_t(PacketType::AudioData),
                  .payload = Bytes(size, 0x33),
                  .audio = {.stream = 2, .sequence = 0xFFFFFFFF, .captureTime = ~0ull}};
        Bytes bytes = encodePacket(in);
        // 17 is the header of 4, the stream byte, 4 bytes of sequence and 8 of capture time; the
        // frame takes the rest and has no length field.
        EXPECT_EQ(bytes.size(), 17 + size);
        EXPECT_EQ(decodePacket(bytes), in) << size;
    }
}

TEST(PacketDecode, TheCodesBetweenTheCatalogueAndTheAudioTypesStayUnknown) {
    // 0x1A follows the last base type, and 0x2F and 0x33 touch the audio range on either side. A
    // new type given one of these codes needs this list changed.
    for (int type : {0x1A, 0x2F, 0x33, 0x3F}) {
        Bytes bytes = {0x4F, 0x56, 0x01, uint8_t(type), 0x01, 0x02};
        EXPECT_EQ(errorOf([&] { decodePacket(bytes); }), "unknown packet type") << type;
    }
}

// Code that reads a decoded string must not assume that it is whole UTF-8.
TEST(PacketEncode, CutsCountBytesAndMaySplitACharacter) {
    // 63 ASCII bytes and a two-byte character: the cut at 64 keeps only its first byte.
    Packet p{.type = 7, .pin = std::string(63, 'a') + "\xC3\xA9"};
    EXPECT_EQ(decodePacket(encodePacket(p)).pin, std::string(63, 'a') + "\xC3");
}

// An unknown packet type gets the bare header even when fields are set, and an unknown input kind
// gets only its kind byte. Callers must fill in valid values themselves, as a mistake surfaces
// only when the receiver decodes.
TEST(PacketEncode, NothingIsValidated) {
    const std::pair<Packet, const char*> cases[] = {
        {{.type = 0}, "4F560100"},
        {{.type = 26, .pin = "x"}, "4F56011A"},
        {{.type = 255}, "4F5601FF"},
        {{.type = 3, .input = {.kind = 9, .text = "t"}}, "4F56010309"},
        {{.type = 3, .input = {.kind = 0}}, "4F56010300"},
        {{.type = 17, .power = PowerCommand(7)}, "4F56011107"},
        {{.type = 11, .transferKind = 5}, "4F56010B 00000000 05 0000000000000000 00"},
    };
    // The expected text goes through hex and back so that its spaces do not matter.
    for (const auto& [p, h] : cases)
        EXPECT_EQ(toHex(encodePacket(p)), toHex(hex(h)));

    // Index 0 of 1 is valid by default, which leaves codec 3 as the only fault. The encoder still
    // writes the full 39 bytes.
    Packet badCodec{.type = 2, .video = {.codec = 3}};
    Bytes bytes = encodePacket(badCodec);
    EXPECT_EQ(bytes.size(), 39u);
    EXPECT_EQ(errorOf([&] { decodePacket(bytes); }), "codec");
}

}  // namespace
}  // namespace ov

#include "session/session_packet.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(SessionPacket, AFreshPacketDecodesBackToItsTypeAndFields) {
    Packet p = packetOf(PacketType::SelectDisplay);
    p.displayIndex = 3;
    const std::optional<Packet> back = decodedPacket(encodePacket(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, uint8_t(PacketType::SelectDisplay));
    EXPECT_EQ(back->displayIndex, 3u);
}

TEST(SessionPacket, BytesThatDoNotDecodeGiveNothing) {
    const Bytes whole = encodePacket(packetOf(PacketType::WindowListRequest));
    const Bytes cases[] = {
        {},
        {0xFF, 0xFF, 0xFF},
        Bytes(whole.begin(), whole.end() - 1),
    };
    for (const Bytes& bytes : cases)
        EXPECT_FALSE(decodedPacket(bytes)) << bytes.size() << " bytes";
}

}  // namespace
}  // namespace ov

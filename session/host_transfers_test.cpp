// The transfer engine as the host session wires it: packets only with the admitted client,
// results as callbacks, offered files refused when no one says where to save them.

#include <gtest/gtest.h>

#include "session/host_test_support.hpp"

namespace ov {
namespace {

using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

Packet offer(uint32_t id, uint8_t kind, uint64_t size, const std::string& name = {}) {
    Packet p;
    p.type = uint8_t(PacketType::TransferOffer);
    p.transferId = id;
    p.transferKind = kind;
    p.transferSize = size;
    p.transferName = name;
    return p;
}

Packet data(uint32_t id, uint64_t offset, const std::string& bytes) {
    Packet p;
    p.type = uint8_t(PacketType::TransferData);
    p.transferId = id;
    p.transferOffset = offset;
    p.payload = test::toBytes(bytes);
    return p;
}

TEST(HostTransfers, ClipboardTextFromTheClientReachesTheCallback) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    client.sendPacket(offer(11, kTransferKindClipboard, 5));
    std::optional<Packet> ack = client.nextPacket(PacketType::TransferAck);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->transferStatus, kTransferInProgress);
    client.sendPacket(data(11, 0, "hello"));
    ASSERT_TRUE(host.events.waitForClipboard(1));
    EXPECT_EQ(host.events.clipboard()[0], "hello");
}

TEST(HostTransfers, AnOfferedFileIsRefusedWithoutASaveLocation) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    client.sendPacket(offer(13, kTransferKindFile, 100, "notes.txt"));
    std::optional<Packet> ack = client.nextPacket(PacketType::TransferAck);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->transferId, 13u);
    EXPECT_EQ(ack->transferStatus, kTransferRefused);
}

TEST(HostTransfers, TransferPacketsOfAPeerNotAdmittedAreDropped) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.handshake());
    client.sendPacket(offer(15, kTransferKindClipboard, 2));
    client.sendPacket(data(15, 0, "hi"));
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(client.sealedSeen(), 0u);
    EXPECT_TRUE(host.events.clipboard().empty());
}

TEST(HostTransfers, HostClipboardTextIsOfferedToTheCurrentClientOnly) {
    TestHost host;
    ScriptedClient client(host.port());
    host.session->sendClipboardText("before anyone");
    ASSERT_TRUE(client.connect(kTestPin));
    host.session->sendClipboardText("for the client");
    std::optional<Packet> offered = client.nextPacket(PacketType::TransferOffer);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->transferKind, kTransferKindClipboard);
    EXPECT_EQ(offered->transferSize, std::string("for the client").size());
}

}  // namespace
}  // namespace ov

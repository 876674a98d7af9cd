// The host's side of display choice on the wire: the list goes to the current client only,
// and only the current client's choices reach the application.

#include <gtest/gtest.h>

#include "session/host_test_support.hpp"

namespace ov {
namespace {

using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

void selectDisplay(ScriptedClient& client, uint32_t index) {
    Packet p;
    p.type = uint8_t(PacketType::SelectDisplay);
    p.displayIndex = index;
    client.sendPacket(p);
}

const std::vector<DisplayInfo> kTwo = {{0, 800, 480, "left"}, {1, 480, 360, "right"}};

TEST(HostDisplays, ListReachesTheCurrentClientAndItsChoicesReachTheApplication) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    host.session->sendDisplayList(kTwo, 1);
    const std::optional<Packet> list = client.nextPacket(PacketType::DisplayList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->displays, kTwo);
    EXPECT_EQ(list->displayIndex, 1u);
    // The session passes every index on: what exists is the pipeline's to know.
    for (const uint32_t index : {0u, 1u, 99u, 0xFFFFFFFFu})
        selectDisplay(client, index);
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(host.events.displayChoices(), (std::vector<uint32_t>{0, 1, 99, 0xFFFFFFFFu}));
}

TEST(HostDisplays, ChoicesBeforeAdmissionAreLoggedOnceAndDropped) {
    TestHost host;
    ScriptedClient early(host.port());
    ASSERT_TRUE(early.handshake());  // keys, but no PIN yet
    selectDisplay(early, 3);
    selectDisplay(early, 4);
    ASSERT_TRUE(early.sync());
    EXPECT_TRUE(host.events.displayChoices().empty());
    const std::string line = "display choice 3 from " + early.who() + " ignored: not admitted";
    EXPECT_TRUE(host.events.waitForLog(line));
    EXPECT_EQ(host.events.countLogs(line), 1u);
    EXPECT_EQ(host.events.waitForLogStarting("display choice 4 ", std::chrono::milliseconds(50)),
              "");
    // Nor does a list go anywhere while nobody is admitted.
    host.session->sendDisplayList(kTwo, 0);
    ASSERT_TRUE(early.sync());
    EXPECT_TRUE(early.takePackets(PacketType::DisplayList).empty());

    // A wrong PIN does not admit either; the right one does, and then the choice counts.
    ScriptedClient wrong(host.port());
    ASSERT_TRUE(wrong.handshake());
    const std::optional<Packet> refused = wrong.auth("000000");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accepted);
    selectDisplay(wrong, 5);
    ASSERT_TRUE(wrong.sync());
    const std::optional<Packet> admitted = early.auth(kTestPin);
    ASSERT_TRUE(admitted && admitted->accepted);
    selectDisplay(early, 1);
    ASSERT_TRUE(early.sync());
    EXPECT_EQ(host.events.displayChoices(), std::vector<uint32_t>{1});
}

TEST(HostDisplays, ReplacedClientChoosesNothing) {
    TestHost host;
    ScriptedClient first(host.port());
    ScriptedClient second(host.port());
    ASSERT_TRUE(first.connect(kTestPin));
    ASSERT_TRUE(second.connect(kTestPin));
    selectDisplay(first, 1);
    ASSERT_TRUE(first.sync());
    EXPECT_TRUE(host.events.displayChoices().empty());
    selectDisplay(second, 0);
    ASSERT_TRUE(second.sync());
    EXPECT_EQ(host.events.displayChoices(), std::vector<uint32_t>{0});
}

}  // namespace
}  // namespace ov

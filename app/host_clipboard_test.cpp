// The host controller's clipboard: text between a scripted client on loopback and a recording
// system clipboard, and the rules that keep it back (control, the setting, bad text).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.hpp"
#include "app/host_controller.hpp"
#include "session/host_test_support.hpp"
#include "tests/support/monitor.hpp"
#include "transfer/transfer_engine.hpp"

namespace {

using ov::test::ScriptedClient;

// What the controller does to the system clipboard; copy() plays another program.
class RecordingClipboard {
  public:
    // The factory only captures this, so the recorder must outlive each host built with it. Each
    // opening replaces handlers_, so copy() reaches the clipboard opened last.
    ov::OpenSystemClipboard factory() {
        return [this](ov::SystemClipboardHandlers handlers) {
            monitor_.change([&] {
                ++opened_;
                handlers_ = std::move(handlers);
            });
            return std::make_unique<Clipboard>(*this);
        };
    }
    // Needs an opened clipboard: until the factory's function has run, handlers_ holds no callback
    // from the host. The handlers are copied out under the monitor and called after it is
    // released, so the callback's work never runs inside that lock.
    void copy(const std::string& text) {
        ov::SystemClipboardHandlers handlers = monitor_.locked([&] { return handlers_; });
        handlers.changed(text);
    }
    // Compares only the latest placed text, so wait for one text before causing the next.
    bool waitForText(const std::string& text) {
        return monitor_.waitUntil([&] { return !placed_.empty() && placed_.back() == text; });
    }
    std::vector<std::string> placed() {
        return monitor_.locked([&] { return placed_; });
    }
    int opened() {
        return monitor_.locked([&] { return opened_; });
    }

  private:
    class Clipboard : public ov::SystemClipboard {
      public:
        explicit Clipboard(RecordingClipboard& owner) : owner_(owner) {}
        void setText(const std::string& text) override {
            owner_.monitor_.change([&] { owner_.placed_.push_back(text); });
        }

      private:
        RecordingClipboard& owner_;
    };

    ov::test::Monitor monitor_;
    ov::SystemClipboardHandlers handlers_;
    std::vector<std::string> placed_;
    int opened_ = 0;
};

// transferSize counts bytes, not characters, and has to match the payload that clipboardData
// builds from the same id and text.
ov::Packet clipboardOffer(uint32_t id, const std::string& text) {
    ov::Packet p;
    p.type = uint8_t(ov::PacketType::TransferOffer);
    p.transferId = id;
    p.transferKind = ov::kTransferKindClipboard;
    p.transferSize = text.size();
    return p;
}

// Offset 0 with the whole text as payload: the transfer is a single piece, so the text must be
// short enough for one packet.
ov::Packet clipboardData(uint32_t id, const std::string& text) {
    ov::Packet p;
    p.type = uint8_t(ov::PacketType::TransferData);
    p.transferId = id;
    p.transferOffset = 0;
    p.payload = ov::test::toBytes(text);
    return p;
}

class HostClipboardTest : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order, which would take the client away first. Resetting
    // the host here stops its threads while the client and the recorders they use still exist.
    ~HostClipboardTest() override { host.reset(); }

    void startHost(bool share) {
        HostController::Config config = apptest::lanHostConfig(ov::test::kTestPin);
        config.shareClipboard = share;
        HostPlatform platform = apptest::scriptedHostPlatform(screen, encoder, clock);
        platform.openClipboard = clipboard.factory();
        host = std::make_unique<HostController>(std::move(config), std::move(platform),
                                                notices.notices());
        host->start();
        // The notice log outlives a host when one test starts several, so an earlier round's
        // status is still in it. Counting before the client connects makes the wait below look for
        // a new one.
        const size_t before = controlledStatuses();
        client = std::make_unique<ScriptedClient>(host->localPort());
        ASSERT_TRUE(client->connect(ov::test::kTestPin));
        // The client hears it is admitted a moment before the controller does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The controller reports this status after telling its clipboard share that the client is
        // present, so once it shows, text can be tried in both directions.
        while (controlledStatuses() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop also ends at the deadline; this tells the two endings apart.
        ASSERT_GT(controlledStatuses(), before);
    }

    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    size_t controlledStatuses() {
        size_t count = 0;
        for (const std::string& text : notices.statuses())
            count += text.rfind(kStatusControlledPrefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // The client sends text as the transfer engine does: offer, then (accepted) the piece.
    void clientCopies(uint32_t id, const std::string& text) {
        client->sendPacket(clipboardOffer(id, text));
        // The offer is acknowledged even in the cases where the text is later dropped: the refusal
        // comes once the text has arrived.
        ASSERT_TRUE(client->nextPacket(ov::PacketType::TransferAck));
        client->sendPacket(clipboardData(id, text));
        ASSERT_TRUE(client->sync());
    }

    apptest::PassClock clock;
    apptest::ScriptedScreen screen{clock};
    apptest::RecordingEncoder encoder;
    apptest::NoticeLog notices;
    RecordingClipboard clipboard;
    // Declared after the recorders its platform and notices refer to, so they are built before it.
    std::unique_ptr<HostController> host;
    std::unique_ptr<ScriptedClient> client;
};

TEST_F(HostClipboardTest, TextCrossesBothWaysWithTheAdmittedClient) {
    startHost(true);
    clientCopies(21, "from the client");
    EXPECT_TRUE(clipboard.waitForText("from the client"));

    clipboard.copy("from the host");
    std::optional<ov::Packet> offered = client->nextPacket(ov::PacketType::TransferOffer);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->transferKind, ov::kTransferKindClipboard);
    EXPECT_EQ(offered->transferSize, std::string("from the host").size());
}

TEST_F(HostClipboardTest, TextKeptBackIsNamedInTheDebugOutput) {
    struct Case {
        const char* name;
        bool share;
        bool control;
        std::string text;
        const char* reason;
    };
    // The first two rows each switch off one condition. The third leaves both on and fails on its
    // bytes: E9 opens a three-byte UTF-8 sequence, but the text ends there, after 4 bytes.
    const Case cases[] = {
        {"control off", true, false, "not for you", "control is not allowed"},
        {"sharing off", false, true, "not shared", "clipboard sharing is off"},
        {"Latin-1", true, true, "caf\xE9", "not valid UTF-8"},
    };
    uint32_t id = 31;
    for (const Case& c : cases) {
        startHost(c.share);
        host->setAllowControl(c.control);
        clientCopies(id += 2, c.text);
        EXPECT_TRUE(notices.waitForDebug("[host] clipboard text (" + std::to_string(c.text.size()) +
                                         " bytes) from the client dropped: " + c.reason + "\n"))
            << c.name;
        // Checked after the debug line was seen, so the empty list means the text was dropped, not
        // that it is still on its way.
        EXPECT_TRUE(clipboard.placed().empty()) << c.name;
        // startHost builds the new host before the assignment frees the old one; without this
        // reset two hosts would briefly exist together.
        host.reset();
        client.reset();
    }
    EXPECT_EQ(clipboard.opened(), 2);  // never with sharing off
}

TEST_F(HostClipboardTest, ControlOffKeepsTheHostsTextAndTickingTheBoxOpensTheClipboard) {
    startHost(false);
    EXPECT_EQ(clipboard.opened(), 0);
    host->setShareClipboard(true);
    EXPECT_TRUE(host->shareClipboard());
    // Read without waiting: the clipboard must already be open when setShareClipboard returns.
    EXPECT_EQ(clipboard.opened(), 1);

    host->setAllowControl(false);
    clipboard.copy("the host's own");
    EXPECT_TRUE(notices.waitForDebug(
        "[host] clipboard text (14 bytes) not sent to the client: control is not allowed\n"));
    ASSERT_TRUE(client->sync());
    // The debug line came first, so the host has already decided about this text; looking earlier
    // could miss an offer still to come.
    EXPECT_TRUE(client->takePackets(ov::PacketType::TransferOffer).empty());

    host->setAllowControl(true);
    clipboard.copy("now it may go");
    EXPECT_TRUE(client->nextPacket(ov::PacketType::TransferOffer));
}

}  // namespace

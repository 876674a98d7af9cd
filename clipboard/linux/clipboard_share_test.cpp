// The share with the real X clipboard of a private display, and xclip as the other program.
#include "clipboard/clipboard_share.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "clipboard/linux/recorded_texts.hpp"
#include "clipboard/linux/x11_clipboard.hpp"
#include "tests/support/linux/private_x_server.hpp"
#include "tests/support/linux/xclip_client.hpp"

namespace ov {
namespace {

// One MiB, far above the texts used here, so the size rule never decides a result.
constexpr size_t kLimit = 1u << 20;
// How long to watch for something that must not happen.
constexpr auto kQuiet = std::chrono::milliseconds(400);

// server_ comes first because xclip_ needs its name, and so it is also destroyed last. A share is
// a local of the test body and ends before the fixture, whose recorders and counter its callbacks
// point to.
class ClipboardShareTest : public testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a missing
    // display.
    void SetUp() override { ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start"; }

    // The viewer names its peer "host", needs no control permission and follows window activation;
    // the host side is the reverse in all three.
    std::unique_ptr<ClipboardShare> makeShare(bool enabled, bool viewer) {
        ClipboardShare::Config config;
        config.sync = {viewer ? "host" : "client", kLimit, enabled, !viewer};
        config.followActivation = viewer;
        const std::string display = server_.name();
        return std::make_unique<ClipboardShare>(
            config,
            [this, display](SystemClipboardHandlers handlers) {
                // Counts openings, which lets a test tell a clipboard opened late or twice from
                // one opened once. The opener may run long after makeShare returns, hence the copy
                // of the display name.
                ++opened_;
                return std::make_unique<X11Clipboard>(display, std::move(handlers));
            },
            sent_.recorder(), lines_.recorder());
    }

    ovtest::PrivateXServer server_{"1280x800x24"};
    XclipClient xclip_{server_.name()};
    RecordedTexts sent_;
    RecordedTexts lines_;
    int opened_ = 0;
};

TEST_F(ClipboardShareTest, HostSendsWhatIsCopiedAndServesWhatArrivesWithoutEchoingIt) {
    auto share = makeShare(true, false);
    ASSERT_TRUE(share->active());
    // Control is never set in this test, so sending also shows that a host starts with control
    // allowed.
    share->setPeerPresent(true);

    xclip_.copy("copied on the host");
    EXPECT_TRUE(sent_.waitFor("copied on the host"));

    share->arrived("from the client \xC3\xBC");
    EXPECT_EQ(xclip_.pasteUntil("from the client \xC3\xBC"), "from the client \xC3\xBC");
    std::this_thread::sleep_for(kQuiet);
    // The one entry is the host's own copy; an echo of the arrived text would be a second.
    EXPECT_EQ(sent_.all().size(), 1u);
    EXPECT_TRUE(lines_.all().empty());
}

TEST_F(ClipboardShareTest, HostWithoutControlNeitherSendsNorServesAndSaysSo) {
    auto share = makeShare(true, false);
    share->setPeerPresent(true);
    // Set before the copy, so that both directions meet the same refusal.
    share->setControlAllowed(false);

    xclip_.copy("kept on the host");
    EXPECT_TRUE(lines_.waitForPart("not sent to the client: control is not allowed"));
    share->arrived("from the client");
    EXPECT_TRUE(lines_.waitForPart("from the client dropped: control is not allowed"));
    std::this_thread::sleep_for(kQuiet);  // time for a wrong set to land
    EXPECT_EQ(xclip_.paste(), "kept on the host");
    EXPECT_TRUE(sent_.all().empty());
}

TEST_F(ClipboardShareTest, BadTextFromThePeerLeavesTheClipboardAlone) {
    auto share = makeShare(true, false);
    share->setPeerPresent(true);
    xclip_.copy("before");
    // Waits until the copy has gone through the share, so the bad text arrives after it and not in
    // between.
    ASSERT_TRUE(sent_.waitFor("before"));
    share->arrived("caf\xE9");  // Latin-1, not UTF-8
    EXPECT_TRUE(lines_.waitForPart("from the client dropped: not valid UTF-8"));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(xclip_.paste(), "before");
}

TEST_F(ClipboardShareTest, ViewerSendsOnlyWhileItsWindowIsActiveAndOnActivation) {
    auto share = makeShare(true, true);
    share->setPeerPresent(true);

    xclip_.copy("copied elsewhere");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(sent_.all().empty());  // the window is not active
    // Nothing is copied at this point: activation by itself must offer the text found earlier.
    share->setWindowActive(true);
    EXPECT_TRUE(sent_.waitFor("copied elsewhere"));

    xclip_.copy("copied while active");
    EXPECT_TRUE(sent_.waitFor("copied while active"));

    // What the host sent is now the clipboard's text: activating again offers it, not the
    // older text (the engine then drops it as the text it received).
    share->arrived("from the host");
    ASSERT_EQ(xclip_.pasteUntil("from the host"), "from the host");
    // Activation sends on the change from inactive to active, so the window has to go inactive
    // first.
    share->setWindowActive(false);
    share->setWindowActive(true);
    std::this_thread::sleep_for(kQuiet);
    const auto sent = sent_.all();
    // back() on an empty vector is undefined, so this check must be fatal.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "from the host");
}

// The reverse order of the test above: the window is active first, and the arrival of the peer
// triggers the send.
TEST_F(ClipboardShareTest, ViewerConnectingWhileActiveSendsTheClipboard) {
    auto share = makeShare(true, true);
    share->setWindowActive(true);
    xclip_.copy("copied before connecting");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(sent_.all().empty());  // no peer yet
    share->setPeerPresent(true);
    EXPECT_TRUE(sent_.waitFor("copied before connecting"));
}

// Covers switching on, then off again, at run time. The clipboard is opened on the first switch-on
// and is kept from then on.
TEST_F(ClipboardShareTest, SharingOffOpensNoClipboardUntilItIsSwitchedOn) {
    auto share = makeShare(false, false);
    EXPECT_FALSE(share->active());
    EXPECT_EQ(opened_, 0);
    share->setPeerPresent(true);
    share->arrived("from the client");
    // The refusal is logged even though no clipboard is open yet.
    EXPECT_TRUE(lines_.waitForPart("dropped: clipboard sharing is off"));

    share->setEnabled(true);  // the user ticks the box
    EXPECT_TRUE(share->active());
    share->arrived("now shared");
    EXPECT_EQ(xclip_.pasteUntil("now shared"), "now shared");

    share->setEnabled(false);  // and clears it again: the clipboard stays open, nothing crosses
    // Still one opening: switching off neither closes nor reopens the clipboard.
    EXPECT_EQ(opened_, 1);
    xclip_.copy("kept here");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(sent_.all().empty());
    share->arrived("not any more");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(xclip_.paste(), "kept here");
}

// Needs no X server, as the opener given here just throws. The share must catch that in its
// constructor and stay usable as an inactive object.
TEST(ClipboardShare, AClipboardThatCannotBeOpenedIsLoggedAndSharesNothing) {
    RecordedTexts lines;
    ClipboardShare share(
        {{"client", kLimit, true, true}, false},
        [](SystemClipboardHandlers) -> std::unique_ptr<SystemClipboard> {
            throw std::runtime_error("cannot open the X display for the clipboard");
        },
        {}, lines.recorder());
    EXPECT_FALSE(share.active());
    share.setPeerPresent(true);
    share.arrived("text");  // nowhere to put it, and no crash
    // Compares the whole list, so the later calls may not add a line of their own.
    EXPECT_EQ(lines.all(), std::vector<std::string>{
                               "clipboard sharing unavailable: cannot open the X display for "
                               "the clipboard"});
}

}  // namespace
}  // namespace ov

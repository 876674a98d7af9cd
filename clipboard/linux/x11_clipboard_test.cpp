#include "clipboard/linux/x11_clipboard.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "clipboard/linux/recorded_texts.hpp"
#include "tests/support/linux/private_x_server.hpp"
#include "tests/support/linux/xclip_client.hpp"

namespace ov {
namespace {

class X11ClipboardTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start"; }
    SystemClipboardHandlers handlers() { return {changes_.recorder(), lines_.recorder()}; }

    ovtest::PrivateXServer server_{"1280x800x24"};
    RecordedTexts changes_;
    RecordedTexts lines_;
};

TEST_F(X11ClipboardTest, TextAnotherProgramCopiesIsReported) {
    X11Clipboard clipboard(server_.name(), handlers());
    XclipClient xclip(server_.name());
    const std::string text = "copied by xclip: caf\xC3\xA9\nsecond line";
    xclip.copy(text);
    EXPECT_TRUE(changes_.waitFor(text)) << changes_.all().size() << " reports";
}

TEST_F(X11ClipboardTest, TextSetIsServedToOtherProgramsAndNotReportedBack) {
    X11Clipboard clipboard(server_.name(), handlers());
    XclipClient xclip(server_.name());
    const std::string text = "from the peer \xE2\x82\xAC\n";
    clipboard.setText(text);
    EXPECT_EQ(xclip.pasteUntil(text), text);
    EXPECT_EQ(xclip.paste("TEXT"), text);
    const std::string targets = xclip.paste("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_NE(targets.find("TEXT"), std::string::npos) << targets;
    // A target that is not served is refused rather than answered with something else.
    EXPECT_EQ(xclip.paste("image/png"), "");
    EXPECT_TRUE(changes_.all().empty());

    // Another program takes the clipboard: that is news, and ours is no longer served.
    xclip.copy("taken over");
    EXPECT_TRUE(changes_.waitFor("taken over"));
    EXPECT_EQ(xclip.pasteUntil("taken over"), "taken over");
}

TEST_F(X11ClipboardTest, LatinOneFromAnOlderProgramArrivesAsUtf8) {
    X11Clipboard clipboard(server_.name(), handlers());
    XclipClient xclip(server_.name());
    xclip.copy("caf\xE9", "STRING");  // serves STRING only
    EXPECT_TRUE(changes_.waitFor("caf\xC3\xA9")) << changes_.all().size() << " reports";
}

TEST_F(X11ClipboardTest, ALargeTextCrossesBothWaysWhole) {
    X11Clipboard clipboard(server_.name(), handlers());
    XclipClient xclip(server_.name());
    // Over the transfer engine's limit, so the sharing rules can say how large it was; xclip
    // hands a text this size over incrementally.
    std::string big;
    for (size_t i = 0; big.size() < (1u << 20) + 1; ++i)
        big += "line " + std::to_string(i) + "\n";
    xclip.copy(big);
    EXPECT_TRUE(changes_.waitFor(big)) << "sizes reported: " << changes_.sizes();

    const std::string served = big.substr(0, 1u << 20);
    clipboard.setText(served);
    EXPECT_EQ(xclip.pasteUntil(served).size(), served.size());
}

TEST(X11Clipboard, ADisplayThatCannotBeOpenedThrows) {
    EXPECT_THROW(X11Clipboard("127.0.0.1:99.0", {}), std::runtime_error);
}

}  // namespace
}  // namespace ov

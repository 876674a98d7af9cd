#include "clipboard/linux/x11_clipboard.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/linux/private_x_server.hpp"

namespace ov {
namespace {

constexpr auto kWait = std::chrono::seconds(10);

// What the clipboard reported, from its own thread.
class Changes {
  public:
    SystemClipboardHandlers handlers() {
        return {[this](const std::string& text) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    texts_.push_back(text);
                    cv_.notify_all();
                },
                [this](const std::string& line) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(line);
                }};
    }
    // The first reported text for which pred holds, waiting up to kWait.
    bool waitFor(const std::function<bool(const std::string&)>& pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] {
            for (const std::string& t : texts_)
                if (pred(t))
                    return true;
            return false;
        });
    }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
    std::vector<std::string> lines_;
};

// xclip, an independent X client, on the test's display.
class Xclip {
  public:
    explicit Xclip(std::string display) : display_(std::move(display)) {
        file_ = testing::TempDir() + "orvane-xclip-" + std::to_string(getpid()) + ".txt";
    }
    ~Xclip() { std::remove(file_.c_str()); }

    // Takes the clipboard with this text (xclip then serves it in the background until another
    // client takes the clipboard or the display ends).
    void set(const std::string& text, const std::string& target = "UTF8_STRING") {
        std::ofstream(file_, std::ios::binary) << text;
        run("-i -t " + target + " '" + file_ + "' >/dev/null 2>&1");
    }
    std::string get(const std::string& target = "UTF8_STRING") {
        return run("-o -t " + target + " 2>/dev/null");
    }

  private:
    std::string run(const std::string& arguments) {
        const std::string command =
            "DISPLAY=" + display_ + " xclip -selection clipboard " + arguments;
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[65536];
            size_t n = 0;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }

    std::string display_;
    std::string file_;
};

// Polls f until it gives want or the time is up; the last value.
std::string pollUntil(const std::function<std::string()>& f, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        got = f();
        if (got == want)
            break;
        usleep(50'000);
    }
    return got;
}

class X11ClipboardTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start"; }
    PrivateXServer server_;
    Changes changes_;
};

TEST_F(X11ClipboardTest, TextAnotherProgramCopiesIsReported) {
    X11Clipboard clipboard(server_.name(), changes_.handlers());
    Xclip xclip(server_.name());
    const std::string text = "copied by xclip: caf\xC3\xA9\nsecond line";
    xclip.set(text);
    EXPECT_TRUE(changes_.waitFor([&](const std::string& t) { return t == text; }))
        << changes_.texts().size() << " reports";
}

TEST_F(X11ClipboardTest, TextSetIsServedToOtherProgramsAndNotReportedBack) {
    X11Clipboard clipboard(server_.name(), changes_.handlers());
    Xclip xclip(server_.name());
    const std::string text = "from the peer \xE2\x82\xAC\n";
    clipboard.setText(text);
    EXPECT_EQ(pollUntil([&] { return xclip.get(); }, text), text);
    EXPECT_EQ(xclip.get("TEXT"), text);
    const std::string targets = xclip.get("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_NE(targets.find("TEXT"), std::string::npos) << targets;
    // A target that is not served is refused rather than answered with something else.
    EXPECT_EQ(xclip.get("image/png"), "");
    EXPECT_TRUE(changes_.texts().empty());

    // Another program takes the clipboard: that is news, and ours is no longer served.
    xclip.set("taken over");
    EXPECT_TRUE(changes_.waitFor([](const std::string& t) { return t == "taken over"; }));
    EXPECT_EQ(pollUntil([&] { return xclip.get(); }, "taken over"), "taken over");
}

TEST_F(X11ClipboardTest, LatinOneFromAnOlderProgramArrivesAsUtf8) {
    X11Clipboard clipboard(server_.name(), changes_.handlers());
    Xclip xclip(server_.name());
    xclip.set("caf\xE9", "STRING");  // serves STRING only
    EXPECT_TRUE(changes_.waitFor([](const std::string& t) { return t == "caf\xC3\xA9"; }))
        << changes_.texts().size() << " reports";
}

TEST_F(X11ClipboardTest, ALargeTextCrossesBothWaysWhole) {
    X11Clipboard clipboard(server_.name(), changes_.handlers());
    Xclip xclip(server_.name());
    // Over the transfer engine's limit, so the sharing logic can say how large it was;
    // xclip hands texts this size over incrementally.
    std::string big;
    for (size_t i = 0; big.size() < (1u << 20) + 1; ++i)
        big += "line " + std::to_string(i) + "\n";
    xclip.set(big);
    EXPECT_TRUE(changes_.waitFor([&](const std::string& t) { return t == big; }))
        << "sizes reported: " << [&] {
               std::string s;
               for (const std::string& t : changes_.texts())
                   s += std::to_string(t.size()) + " ";
               return s;
           }();

    const std::string served = big.substr(0, 1u << 20);
    clipboard.setText(served);
    EXPECT_EQ(pollUntil([&] { return xclip.get(); }, served).size(), served.size());
}

TEST(X11Clipboard, ADisplayThatCannotBeOpenedThrows) {
    EXPECT_THROW(X11Clipboard("127.0.0.1:99.0", {}), std::runtime_error);
}

}  // namespace
}  // namespace ov

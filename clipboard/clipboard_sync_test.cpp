/*
 * Drives ClipboardSync without a real clipboard: makeSync wires its send and log callbacks to a
 * Recorder, and the tests compare what was recorded. They set the peer and control state, then
 * push text through localChanged for the outgoing way or arrived for the incoming one. The number
 * of log lines matters as much as the text that passes, since some refusals must stay silent.
 */
#include "clipboard/clipboard_sync.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ov {
namespace {

// Small enough for a test text to reach or cross it; the five bytes of the valid text stay well
// below.
constexpr size_t kLimit = 16;

// The callbacks hold a reference to this, so it must outlive the ClipboardSync; each test declares
// it first.
struct Recorder {
    std::vector<std::string> sent;
    std::vector<std::string> lines;
};

ClipboardSync makeSync(Recorder& r, bool enabled, bool needsControl, const char* peer) {
    return ClipboardSync(
        {peer, kLimit, enabled, needsControl},
        [&r](const std::string& text) { r.sent.push_back(text); },
        [&r](const std::string& line) { r.lines.push_back(line); });
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each case runs both ways, because a rule refuses the text for the same reason in either
// direction.
TEST(ClipboardSync, HostSendsAndTakesTextOnlyWhileEveryRuleAllowsIt) {
    struct Case {
        const char* name;
        bool enabled;
        bool peer;
        bool control;
        std::string text;
        bool sent;           // localChanged sends it
        const char* reason;  // the log line's reason (both directions), or nullptr for none
    };
    const std::string valid = "caf\xC3\xA9";
    const Case cases[] = {
        {"everything allowed", true, true, true, valid, true, nullptr},
        {"exactly the limit", true, true, true, std::string(kLimit, 'x'), true, nullptr},
        {"control not allowed", true, true, false, valid, false, kClipboardNoControlLine},
        {"sharing off", false, true, true, valid, false, kClipboardOffLine},
        {"not UTF-8", true, true, true, "caf\xE9", false, kClipboardNotUtf8Line},
    };
    for (const Case& c : cases) {
        Recorder r;
        ClipboardSync sync = makeSync(r, c.enabled, true, "client");
        sync.setPeerPresent(c.peer);
        sync.setControlAllowed(c.control);

        sync.localChanged(c.text);
        EXPECT_EQ(r.sent.size(), c.sent ? 1u : 0u) << c.name;
        if (c.sent) {
            EXPECT_EQ(r.sent[0], c.text) << c.name;
        }
        // The user's own setting is no news when they copy, but text from the peer is.
        const bool localLine = c.reason && c.enabled;
        // ASSERT rather than EXPECT, as the checks below index the line.
        ASSERT_EQ(r.lines.size(), localLine ? 1u : 0u) << c.name;
        if (localLine) {
            EXPECT_TRUE(contains(r.lines[0], "not sent to the client: ")) << r.lines[0];
            EXPECT_TRUE(contains(r.lines[0], c.reason)) << r.lines[0];
        }

        // Drops the outgoing line, so the count below covers the arrival alone.
        r.lines.clear();
        const std::optional<std::string> kept = sync.arrived(c.text);
        EXPECT_EQ(kept.has_value(), c.reason == nullptr) << c.name;
        if (kept) {
            EXPECT_EQ(*kept, c.text);
        }
        ASSERT_EQ(r.lines.size(), c.reason ? 1u : 0u) << c.name;
        if (c.reason) {
            EXPECT_TRUE(contains(r.lines[0], "from the client dropped: ")) << r.lines[0];
            EXPECT_TRUE(contains(r.lines[0], c.reason)) << r.lines[0];
            // Bytes, not characters: the Latin-1 case must log "4 bytes)", while the same word in
            // UTF-8 would be 5.
            const std::string size = std::to_string(c.text.size()) + " bytes)";
            EXPECT_TRUE(contains(r.lines[0], size)) << r.lines[0];
        }
    }
}

TEST(ClipboardSync, OverTheLimitIsNotSentAndTheLogSaysWhy) {
    Recorder r;
    ClipboardSync sync = makeSync(r, true, false, "host");
    sync.setPeerPresent(true);
    // 17 bytes, one past the limit; the table above shows that exactly 16 still pass.
    sync.localChanged(std::string(kLimit + 1, 'x'));
    EXPECT_TRUE(r.sent.empty());
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0],
              "clipboard text (17 bytes) not sent to the host: over the limit of 16 bytes");
}

TEST(ClipboardSync, NothingToSayWithoutAPeerOrWithAnEmptyClipboard) {
    Recorder r;
    ClipboardSync sync = makeSync(r, true, true, "client");
    // Control is refused as well, yet the copy must leave no line: without a peer there is nobody
    // it was kept from.
    sync.setControlAllowed(false);
    sync.localChanged("copied before anyone connected");  // no peer yet
    sync.setPeerPresent(true);
    sync.setControlAllowed(true);
    // Every rule now allows sharing, so emptiness alone holds the text back, silently in both
    // directions.
    sync.localChanged("");
    EXPECT_FALSE(sync.arrived("").has_value());
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(r.lines.empty());
}

TEST(ClipboardSync, AViewerNeedsNoControlFlag) {
    Recorder r;
    ClipboardSync sync = makeSync(r, true, false, "host");
    sync.setPeerPresent(true);
    sync.setControlAllowed(false);  // means nothing to a viewer
    sync.localChanged("text");
    EXPECT_EQ(r.sent, std::vector<std::string>{"text"});
    EXPECT_EQ(sync.arrived("back"), std::optional<std::string>("back"));
}

}  // namespace
}  // namespace ov

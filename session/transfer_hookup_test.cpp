#include "session/transfer_hookup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov {
namespace {

// Every slot filled, each event written down as one line.
struct Recorded {
    std::vector<std::string> events;
    TransferSlots slots() {
        TransferSlots s;
        s.onClipboardText = [this](const std::string& t) { events.push_back("clipboard " + t); };
        s.onIncomingFile = [this](const std::string& name, uint64_t size) {
            events.push_back("offer " + name + " " + std::to_string(size));
            return "/save/" + name;
        };
        s.onFileReceived = [this](const std::string& p) { events.push_back("received " + p); };
        s.onTransferNotice = [this](const std::string& t) { events.push_back("notice " + t); };
        return s;
    }
};

TEST(TransferHookup, EachEngineEventRaisesItsSlot) {
    Recorded r;
    const TransferEngine::Callbacks c = transferCallbacks(r.slots(), false);
    c.clipboardReceived("hi");
    EXPECT_EQ(c.incomingFile("a.txt", 7), "/save/a.txt");
    c.fileReceived("/save/a.txt");
    c.fileSent("b.bin");
    c.transferError("Cannot open c");
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"clipboard hi", "offer a.txt 7", "received /save/a.txt",
                                        "notice Sent b.bin", "notice Cannot open c"}));
    EXPECT_FALSE(c.progress);
}

TEST(TransferHookup, ProgressBecomesAPercentNotice) {
    struct Case {
        uint64_t done;
        uint64_t total;
        bool receiving;
        const char* notice;
    };
    const Case cases[] = {
        {0, 100, false, "notice Sending f.txt 0%"},
        {41, 100, false, "notice Sending f.txt 41%"},  // rounded down
        {999, 1000, true, "notice Receiving f.txt 99%"},
        {10, 10, true, "notice Receiving f.txt 100%"},
        {0, 0, false, "notice Sending f.txt 100%"},  // an empty file is done at once
    };
    for (const Case& k : cases) {
        Recorded r;
        const TransferEngine::Callbacks c = transferCallbacks(r.slots(), true);
        c.progress("f.txt", k.done, k.total, k.receiving);
        EXPECT_EQ(r.events, std::vector<std::string>{k.notice}) << k.done << "/" << k.total;
    }
}

TEST(TransferHookup, EmptySlotsDropTheirEventsAndRefuseFiles) {
    const TransferEngine::Callbacks c = transferCallbacks(TransferSlots{}, true);
    c.clipboardReceived("hi");
    EXPECT_EQ(c.incomingFile("a.txt", 7), "");
    c.fileReceived("/x");
    c.fileSent("b");
    c.transferError("e");
    c.progress("f", 1, 2, false);
}

}  // namespace
}  // namespace ov

/*
 * Calls the engine callbacks by hand, with no engine running, and compares what the slots wrote
 * down. A recorder turns each slot call into one line of a shared list, so a comparison checks the
 * text, the number of calls and their order together. The cases cover progress reporting on and
 * off, the extra slots for outgoing files, and slots left empty.
 */
#include "session/transfer_hookup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov {
namespace {

// Every slot filled, each event written down as one line.
struct Recorded {
    std::vector<std::string> events;
    // The slots capture this, so the recorder must outlive the callbacks made from them and stay
    // where it is. The three slots for outgoing files are left empty; a test that wants them fills
    // them in itself.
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
    // Reporting is off and onFileProgress is empty, so no progress callback is made at all.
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
        // A new recorder for each case, so the list holds that case's single notice.
        Recorded r;
        const TransferEngine::Callbacks c = transferCallbacks(r.slots(), true);
        c.progress("f.txt", k.done, k.total, k.receiving);
        EXPECT_EQ(r.events, std::vector<std::string>{k.notice}) << k.done << "/" << k.total;
    }
}

// The file slots see this side's own files as events, beside the notices; a receiving
// file's progress is not theirs.
TEST(TransferHookup, FileSlotsGetTheOutgoingEvents) {
    // The file slots must get the same events either way; only the percent notices depend on the
    // flag.
    for (const bool reportProgress : {false, true}) {
        SCOPED_TRACE(reportProgress);
        Recorded r;
        TransferSlots s = r.slots();
        s.onFileProgress = [&r](const std::string& name, uint64_t done, uint64_t total) {
            r.events.push_back("progress " + name + " " + std::to_string(done) + "/" +
                               std::to_string(total));
        };
        s.onFileSent = [&r](const std::string& name) { r.events.push_back("sent " + name); };
        s.onTransferError = [&r](const std::string& t) { r.events.push_back("error " + t); };
        const TransferEngine::Callbacks c = transferCallbacks(s, reportProgress);
        // Present even with reporting off, because onFileProgress is filled.
        ASSERT_TRUE(c.progress);
        c.progress("f.txt", 40, 100, false);
        // An incoming file: it adds no "progress" line, and a notice only when reporting is on.
        c.progress("g.txt", 50, 100, true);
        c.fileSent("f.txt");
        c.transferError("g.txt was refused by the other side");
        std::vector<std::string> expected = {"progress f.txt 40/100"};
        if (reportProgress)
            expected.insert(expected.end(),
                            {"notice Sending f.txt 40%", "notice Receiving g.txt 50%"});
        // The order counts: each file slot is called before the notice for the same event.
        expected.insert(expected.end(), {"sent f.txt", "notice Sent f.txt",
                                         "error g.txt was refused by the other side",
                                         "notice g.txt was refused by the other side"});
        EXPECT_EQ(r.events, expected);
    }
}

// Calling an empty std::function throws, so getting through these calls shows that each slot is
// tested first. Reporting is on so that the progress callback exists and can be called too.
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

// Two engines back to back through a test link, on real files in temporary folders.
#include "transfer/transfer_engine.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

using test::Events;
using test::FakeClock;
using test::readAll;
using test::TempFolder;
using test::TestLink;
using test::writeAll;

constexpr int kA = 0;
constexpr int kB = 1;

// Both engines share one fake clock and one link, so a test advances time and delivers packets by
// running the link. What the callbacks report collects in eventsA and eventsB.
class TransferPair : public ::testing::Test {
  protected:
    // Engine A and engine B; each saves incoming files in its own folder unless told not to.
    void connect(TestLink::Conditions conditions = {}, uint32_t seed = 1, bool bAccepts = true) {
        // The link comes first because the engines take their send functions from it, and it can
        // be attached only once both engines exist.
        link = std::make_unique<TestLink>(clock, conditions, seed);
        // The fixed draws make the IDs repeatable and different per side: 0x1000 becomes 0x1001 in
        // firstTransferId(), and 0x2000 becomes 0x2001.
        a = std::make_unique<TransferEngine>(link->sender(kA), eventsA.callbacks(&inboxA),
                                             clock.function(), 0x1000);
        b = std::make_unique<TransferEngine>(link->sender(kB),
                                             eventsB.callbacks(bAccepts ? &inboxB : nullptr),
                                             clock.function(), 0x2000);
        link->attach(*a, *b);
    }

    // All four counts matter: a receiver can be done while its last acknowledgement is still on
    // the way, which leaves the sender with an open transfer.
    bool idle() const {
        return a->outgoingCount() == 0 && b->outgoingCount() == 0 && a->incomingCount() == 0 &&
               b->incomingCount() == 0;
    }
    bool settle(int64_t limitMs = 60'000) {
        return link->runUntil([this] { return idle(); }, limitMs);
    }

    std::string makeFile(const std::string& name, const std::string& bytes) {
        const std::string path = outbox.file(name);
        writeAll(path, bytes);
        return path;
    }

    // Sends bytes from A to B as a file and checks it arrives whole.
    void sendAndCompare(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(a->sendFile(makeFile(name, bytes)));
        ASSERT_TRUE(settle(600'000));
        EXPECT_EQ(eventsA.errors, std::vector<std::string>{});
        EXPECT_EQ(eventsA.sent, std::vector<std::string>{name});
        ASSERT_EQ(eventsB.received, std::vector<std::string>{inboxB.file(name)});
        // One entry means the application was asked once, even if the offer was repeated or
        // duplicated on the way.
        EXPECT_EQ(eventsB.offered,
                  (std::vector<std::pair<std::string, uint64_t>>{{name, bytes.size()}}));
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(readAll(inboxB.file(name)) == bytes) << "contents differ";
        EXPECT_EQ(inboxB.list(), std::vector<std::string>{name});
    }

    // Members are destroyed in reverse order, so the engines go first and close their files before
    // the link, the event records, the folders and the clock they depend on disappear.
    FakeClock clock;
    TempFolder outbox, inboxA, inboxB;
    Events eventsA, eventsB;
    std::unique_ptr<TestLink> link;
    std::unique_ptr<TransferEngine> a, b;
};

TEST_F(TransferPair, EmptyFileArrivesEmpty) {
    connect();
    sendAndCompare("empty.bin", "");
    // With no bytes to carry, the offer and its acknowledgement complete the transfer alone.
    EXPECT_EQ(link->count(kA, PacketType::TransferData), 0u);
}

TEST_F(TransferPair, OnePieceFileArrives) {
    connect();
    // Exactly kTransferPiece bytes, the boundary at which no second, empty piece may follow.
    sendAndCompare("piece.bin", test::randomBytes(1100, 1));
    EXPECT_EQ(link->count(kA, PacketType::TransferData), 1u);
}

TEST_F(TransferPair, NonAsciiNameArrivesUnderItsName) {
    connect();
    sendAndCompare("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5.txt", "summer");
}

TEST_F(TransferPair, FiveMegabytesSurviveLossDuplicationAndReordering) {
    connect({.loss = 0.10, .duplication = 0.10, .maxDelayMs = 30}, 20240607);
    const std::string bytes = test::randomBytes(5'000'000, 2);
    sendAndCompare("big.bin", bytes);
    // Lost pieces were sent again.
    const size_t pieces = (bytes.size() + kTransferPiece - 1) / kTransferPiece;
    // 5,000,000 bytes make 4,546 pieces, the last one short. Adding a tenth, 454, puts the bar at
    // 5,000.
    EXPECT_GT(link->count(kA, PacketType::TransferData), pieces + pieces / 10);

    // Progress went up a tenth at a time on both sides, never reaching 100 %.
    for (bool receiving : {false, true}) {
        const auto& events = receiving ? eventsB.progress : eventsA.progress;
        ASSERT_FALSE(events.empty());
        uint64_t last = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e.name, "big.bin");
            EXPECT_EQ(e.total, bytes.size());
            EXPECT_EQ(e.receiving, receiving);
            EXPECT_GT(e.done, last);
            EXPECT_LT(e.done, bytes.size());
            last = e.done;
        }
        // Steps 1 to 9 can each be reported once, since reaching 10 would need the whole size. A
        // jump across several tenths gives fewer events, hence an upper bound and not an exact
        // count.
        EXPECT_LE(events.size(), 9u);
    }
}

TEST_F(TransferPair, FilesCrossInBothDirectionsAtOnce) {
    connect({.loss = 0.05, .duplication = 0.05, .maxDelayMs = 10}, 99);
    const std::string toB = test::randomBytes(300'000, 3);
    // Neither size is a multiple of 1,100, so both files end in a short piece: 800 bytes towards B
    // and 901 towards A.
    const std::string toA = test::randomBytes(200'001, 4);
    ASSERT_TRUE(a->sendFile(makeFile("to-b.bin", toB)));
    ASSERT_TRUE(b->sendFile(makeFile("to-a.bin", toA)));
    a->sendText("from a");
    b->sendText("from b");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(readAll(inboxB.file("to-b.bin")) == toB);
    EXPECT_TRUE(readAll(inboxA.file("to-a.bin")) == toA);
    EXPECT_EQ(eventsA.clipboard, std::vector<std::string>{"from b"});
    EXPECT_EQ(eventsB.clipboard, std::vector<std::string>{"from a"});
    EXPECT_EQ(eventsA.sent, std::vector<std::string>{"to-b.bin"});
    EXPECT_EQ(eventsB.sent, std::vector<std::string>{"to-a.bin"});
}

TEST_F(TransferPair, ClipboardTextTravelsBothWaysAndIsNotEchoed) {
    connect();
    a->sendText("hello");
    ASSERT_TRUE(settle());
    EXPECT_EQ(eventsB.clipboard, std::vector<std::string>{"hello"});

    // B just received "hello": handing it back to B's engine sends nothing.
    b->sendText("hello");
    ASSERT_TRUE(settle());
    // Received text also becomes the last clipboard text, so sendText() returns before it makes an
    // offer.
    EXPECT_EQ(link->count(kB, PacketType::TransferOffer), 0u);
    EXPECT_TRUE(eventsA.clipboard.empty());

    b->sendText("world");
    ASSERT_TRUE(settle());
    EXPECT_EQ(eventsA.clipboard, std::vector<std::string>{"world"});
    a->sendText("world");
    a->sendText("");
    ASSERT_TRUE(settle());
    // Still only the offer for "hello": "world" equals the text A received last, and empty text is
    // never offered.
    EXPECT_EQ(link->count(kA, PacketType::TransferOffer), 1u);
    EXPECT_EQ(eventsB.clipboard, std::vector<std::string>{"hello"});
}

TEST_F(TransferPair, LargestClipboardTextArrivesThroughLoss) {
    connect({.loss = 0.1, .duplication = 0.1, .maxDelayMs = 20}, 5);
    // Exactly at the limit, which sendText() still accepts because it rejects only longer text. It
    // takes 954 pieces, the last of 276 bytes.
    const std::string text(kMaxClipboardBytes, 'x');
    a->sendText(text);
    ASSERT_TRUE(settle());
    ASSERT_EQ(eventsB.clipboard.size(), 1u);
    EXPECT_TRUE(eventsB.clipboard[0] == text);
}

TEST_F(TransferPair, FileRefusedWithoutIncomingFileSlot) {
    connect({}, 1, /*bAccepts=*/false);
    // True only says that the file could be opened and offered. The refusal comes later, through
    // transferError.
    ASSERT_TRUE(a->sendFile(makeFile("secret.txt", "data")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(eventsA.errors, std::vector<std::string>{"secret.txt was refused by the other side"});
    EXPECT_TRUE(eventsA.sent.empty());
    EXPECT_TRUE(eventsB.received.empty());
    EXPECT_TRUE(inboxB.list().empty());
}

TEST_F(TransferPair, FileRefusedWhenTheSlotGivesNoPath) {
    // Wired by hand because connect() offers no way to replace a single callback.
    link = std::make_unique<TestLink>(clock, TestLink::Conditions{}, 1);
    a = std::make_unique<TransferEngine>(link->sender(kA), eventsA.callbacks(&inboxA),
                                         clock.function(), 0);
    auto callbacks = eventsB.callbacks(&inboxB);
    std::vector<std::string> asked;
    callbacks.incomingFile = [&](const std::string& name, uint64_t) {
        // Recorded to show that the slot is asked once, with the bare file name and not the
        // sender's path.
        asked.push_back(name);
        return std::string();
    };
    b = std::make_unique<TransferEngine>(link->sender(kB), callbacks, clock.function(), 0);
    link->attach(*a, *b);
    ASSERT_TRUE(a->sendFile(makeFile("photo.jpg", "jpeg")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked, std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(eventsA.errors, std::vector<std::string>{"photo.jpg was refused by the other side"});
}

TEST_F(TransferPair, UnansweredOfferRepeatsThenStopsAnsweringAfterThirtySeconds) {
    connect({.loss = 1.0});  // nothing arrives
    ASSERT_TRUE(a->sendFile(makeFile("lost.bin", "abc")));
    a->sendText("lost text");
    // The condition is never met, so this simply lets 1,000 ms of virtual time pass.
    link->runUntil([] { return false; }, 1000);
    // Offers at 0, 220, 440, 660 and 880 ms: more than 200 ms apart, on the 20 ms service.
    EXPECT_EQ(link->count(kA, PacketType::TransferOffer), 2u * 5u);
    // This brings the clock to exactly 30,000 ms, where both transfers must still be alive: giving
    // up takes more than kTransferTimeout, so it falls to the next service at 30,020 ms.
    link->runUntil([] { return false; }, 29'000);
    EXPECT_TRUE(eventsA.errors.empty());
    EXPECT_EQ(a->outgoingCount(), 2u);
    link->runUntil([this] { return !eventsA.errors.empty(); }, 20);
    EXPECT_EQ(clock.now, 30'020 * kMillisecond);
    EXPECT_EQ(eventsA.errors,
              (std::vector<std::string>{"lost.bin: the other side stopped answering",
                                        "Clipboard: the other side stopped answering"}));
    EXPECT_EQ(a->outgoingCount(), 0u);
}

TEST_F(TransferPair, ResetDeletesPartialFilesAndKeepsTheLastClipboardText) {
    connect({.minDelayMs = 1, .maxDelayMs = 1});
    a->sendText("kept");
    ASSERT_TRUE(settle());
    ASSERT_TRUE(a->sendFile(makeFile("half.bin", test::randomBytes(2'000'000, 6))));
    // The first progress event means at least a tenth, 200,000 bytes, has arrived: the file exists
    // on disk and the transfer is far from complete.
    link->runUntil([this] { return !eventsB.progress.empty(); }, 10'000);
    ASSERT_EQ(inboxB.list(), std::vector<std::string>{"half.bin"});
    // Each engine drops only its own side, so both are reset for idle() to hold.
    a->reset();
    b->reset();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(inboxB.list().empty());
    EXPECT_TRUE(eventsA.errors.empty());
    EXPECT_TRUE(eventsA.sent.empty());

    const size_t offers = link->count(kA, PacketType::TransferOffer);
    // Compared with the count just taken, because the earlier text and file have already added
    // offers of their own.
    a->sendText("kept");
    EXPECT_EQ(link->count(kA, PacketType::TransferOffer), offers);
}

TEST_F(TransferPair, DestroyingTheReceiverKeepsThePartialFile) {
    connect({.minDelayMs = 1, .maxDelayMs = 1});
    ASSERT_TRUE(a->sendFile(makeFile("part.bin", test::randomBytes(1'000'000, 7))));
    link->runUntil([this] { return !eventsB.progress.empty(); }, 10'000);
    b.reset();  // destroyed mid-transfer; the link is not run again
    ASSERT_EQ(inboxB.list(), std::vector<std::string>{"part.bin"});
    // The destructor has closed the file by now, so this reads what it left on disk.
    EXPECT_LT(readAll(inboxB.file("part.bin")).size(), 1'000'000u);
}

// The send function delivers at once and callbacks start new transfers: the engines are
// re-entered from inside their own sends and callbacks.
TEST(TransferEngine, ReentrantSendsAndCallbacks) {
    FakeClock clock;
    TempFolder outbox, inbox;
    Events eventsA, eventsB;
    std::unique_ptr<TransferEngine> a, b;
    auto callbacksA = eventsA.callbacks(nullptr);
    std::vector<std::string> queue;
    for (int i = 0; i < 3; ++i) {
        // Sizes of 5,000, 8,000 and 11,000 bytes take 5, 8 and 10 pieces, the last file ending
        // exactly on a piece boundary.
        queue.push_back(outbox.file("chain" + std::to_string(i)));
        writeAll(queue.back(), test::randomBytes(5'000 + i * 3'000, 10 + i));
    }
    // This replaces the recorder installed by Events, so it has to note the name itself.
    callbacksA.fileSent = [&](const std::string& name) {
        eventsA.sent.push_back(name);
        if (!queue.empty()) {
            const std::string next = queue.back();
            // Removed before sendFile(), which may complete the transfer and call this function
            // again before it returns. Otherwise the nested call would pick the same file.
            queue.pop_back();
            a->sendFile(next);
        }
    };
    // The lambda holds b by reference while it is still null. That works because constructing an
    // engine sends nothing, and the first packet leaves only after both exist.
    a = std::make_unique<TransferEngine>([&](const Packet& p) { b->handlePacket(p); }, callbacksA,
                                         clock.function(), 0);
    b = std::make_unique<TransferEngine>([&](const Packet& p) { a->handlePacket(p); },
                                         eventsB.callbacks(&inbox), clock.function(), 0);
    const std::string first = queue.back();
    queue.pop_back();
    a->sendFile(first);
    // At most 100 rounds, 2 seconds of virtual time, so a stuck transfer fails the checks below
    // instead of hanging the test.
    for (int i = 0; i < 100 && a->outgoingCount() > 0; ++i) {
        clock.advanceMs(20);
        a->service();
        b->service();
    }
    // Files are taken from the back of the queue, so the last one created goes first.
    EXPECT_EQ(eventsA.sent, (std::vector<std::string>{"chain2", "chain1", "chain0"}));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "chain" + std::to_string(i);
        EXPECT_TRUE(readAll(inbox.file(name)) == readAll(outbox.file(name))) << name;
    }
}

}  // namespace
}  // namespace ov

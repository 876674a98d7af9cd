// The receiving rules of the transfer engine, with the test playing the sending peer.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "transfer/range_set.hpp"
#include "transfer/transfer_engine.hpp"
#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

using test::ackPacket;
using test::dataPacket;
using test::Events;
using test::FakeClock;
using test::offerPacket;
using test::PacketRecorder;
using test::readAll;
using test::TempFolder;

constexpr uint32_t kId = 77;

// Holds one engine under test with a fake clock, a temporary inbox, an event log and a recorder
// for what the engine sends. Tests deliver packets as the peer would, then compare the
// acknowledgements, callbacks and files that follow.
class Receiver : public ::testing::Test {
  protected:
    Receiver() { build(true); }
    // With false the callbacks get no folder to save into, and the tests count on file offers
    // being refused then.
    void build(bool acceptFiles) {
        // Destroys the old engine before the new one is built. Assignment alone would keep both
        // alive for a moment.
        engine.reset();
        engine = std::make_unique<TransferEngine>(
            peer.function(), events.callbacks(acceptFiles ? &inbox : nullptr), clock.function(), 0);
    }

    // handlePacket returns true for any transfer packet, even one the engine then ignores. Tests
    // of ignored packets therefore look at the answers instead.
    void deliver(const Packet& packet) { EXPECT_TRUE(engine->handlePacket(packet)); }
    // The acknowledgements sent so far, as (ID, bytes, status), and forgets them.
    std::vector<std::tuple<uint32_t, uint64_t, uint8_t>> acks() {
        std::vector<std::tuple<uint32_t, uint64_t, uint8_t>> out;
        for (const Packet& p : peer.take(PacketType::TransferAck)) {
            out.emplace_back(p.transferId, p.transferOffset, p.transferStatus);
        }
        // Clears packets of other types too, so the next call reports only what came after this
        // one. A bare acks() in a test serves just to discard what setup produced.
        peer.packets.clear();
        return out;
    }
    using Acks = std::vector<std::tuple<uint32_t, uint64_t, uint8_t>>;

    FakeClock clock;
    TempFolder inbox;
    Events events;
    PacketRecorder peer;
    // Declared last and so destroyed first, while the clock, folder, events and recorder it was
    // built with still exist.
    std::unique_ptr<TransferEngine> engine;
};

TEST_F(Receiver, OtherPacketTypesAreNotConsumed) {
    for (PacketType type : {PacketType::Ping, PacketType::Input, PacketType::Bye}) {
        Packet p;
        p.type = static_cast<uint8_t>(type);
        // False tells the caller that the packet belongs to someone else. The engine must not
        // answer it either.
        EXPECT_FALSE(engine->handlePacket(p));
    }
    EXPECT_TRUE(peer.packets.empty());
}

TEST_F(Receiver, ZeroSizeFileOfferCompletesAtOnce) {
    deliver(offerPacket(kId, kTransferKindFile, 0, "empty.txt"));
    // No data can follow an empty offer, so onOffer completes it directly. The final status is the
    // only answer, with no in-progress one before it.
    EXPECT_EQ(acks(), (Acks{{kId, 0, kTransferComplete}}));
    EXPECT_EQ(events.received, std::vector<std::string>{inbox.file("empty.txt")});
    EXPECT_EQ(inbox.list(), std::vector<std::string>{"empty.txt"});
    EXPECT_EQ(readAll(inbox.file("empty.txt")), "");
}

TEST_F(Receiver, ZeroSizeClipboardOfferDeliversEmptyText) {
    deliver(offerPacket(kId, kTransferKindClipboard, 0, ""));
    EXPECT_EQ(acks(), (Acks{{kId, 0, kTransferComplete}}));
    EXPECT_EQ(events.clipboard, std::vector<std::string>{""});
}

TEST_F(Receiver, RepeatedOfferIsAnsweredWithTheCurrentCountThenTheFinalStatus) {
    deliver(offerPacket(kId, kTransferKindFile, 3000, "a.bin"));
    EXPECT_EQ(acks(), (Acks{{kId, 0, kTransferInProgress}}));
    deliver(dataPacket(kId, 0, std::string(1100, 'a')));
    deliver(offerPacket(kId, kTransferKindFile, 3000, "a.bin"));
    // A single piece is below the count that triggers an acknowledgement, so this one comes from
    // the repeated offer alone.
    EXPECT_EQ(acks(), (Acks{{kId, 1100, kTransferInProgress}}));
    // The repeat is answered from the active transfer, without asking the application for a path
    // again.
    EXPECT_EQ(events.offered.size(), 1u);

    deliver(dataPacket(kId, 1100, std::string(1900, 'b')));
    EXPECT_EQ(acks(), (Acks{{kId, 3000, kTransferComplete}}));
    deliver(offerPacket(kId, kTransferKindFile, 3000, "a.bin"));
    // The count is the size named in the repeated offer, because the finished map keeps only a
    // status for the ID.
    EXPECT_EQ(acks(), (Acks{{kId, 3000, kTransferComplete}}));
    // A late piece of a finished transfer is answered with its end and the final status.
    deliver(dataPacket(kId, 1100, std::string(1100, 'b')));
    // The piece starts at 1100 and is 1100 long, so its end is 2200. Its bytes are not written
    // again.
    EXPECT_EQ(acks(), (Acks{{kId, 2200, kTransferComplete}}));
    EXPECT_EQ(events.offered.size(), 1u);
    EXPECT_EQ(readAll(inbox.file("a.bin")), std::string(1100, 'a') + std::string(1900, 'b'));
}

// The ID is in neither the active nor the finished map, so there is no status to report and the
// engine stays silent.
TEST_F(Receiver, PieceOfUnknownTransferIsIgnored) {
    deliver(dataPacket(kId, 0, "x"));
    deliver(ackPacket(kId, 1, kTransferComplete));
    EXPECT_TRUE(peer.packets.empty());
}

TEST_F(Receiver, PiecesInReverseOrderCloseTheGap) {
    deliver(offerPacket(kId, kTransferKindFile, 3300, "gap.bin"));
    acks();
    deliver(dataPacket(kId, 1100, std::string(1100, '2')));
    // The prefix is still 0 and only one piece has been counted, so nothing is due yet.
    EXPECT_TRUE(acks().empty());
    // The piece that fills the gap is acknowledged at once, the repeated offer again.
    deliver(dataPacket(kId, 0, std::string(1100, '1')));
    deliver(offerPacket(kId, kTransferKindFile, 3300, "gap.bin"));
    // The prefix jumps from 0 to 2200, past the end of the filling piece at 1100. That jump causes
    // the first answer, and the repeated offer causes the second.
    EXPECT_EQ(acks(), (Acks{{kId, 2200, kTransferInProgress}, {kId, 2200, kTransferInProgress}}));
    // Below the prefix: ignored, not even counted.
    deliver(dataPacket(kId, 0, std::string(1100, 'X')));
    // Completes the file. The comparison below would show any "X" that had overwritten the first
    // piece.
    deliver(dataPacket(kId, 2200, std::string(1100, '3')));
    EXPECT_EQ(acks(), (Acks{{kId, 3300, kTransferComplete}}));
    EXPECT_EQ(readAll(inbox.file("gap.bin")),
              std::string(1100, '1') + std::string(1100, '2') + std::string(1100, '3'));
}

TEST_F(Receiver, AcknowledgesEverySixteenPieces) {
    // The size is far above the 48 pieces sent below, so the transfer cannot complete and add an
    // answer of its own.
    deliver(offerPacket(kId, kTransferKindFile, 100 * 1100, "count.bin"));
    acks();
    for (int i = 0; i < 15; ++i) {
        deliver(dataPacket(kId, i * 1100u, std::string(1100, 'c')));
    }
    // Fifteen pieces in order fill no hole and stay one short of the count.
    EXPECT_TRUE(acks().empty());
    deliver(dataPacket(kId, 15 * 1100u, std::string(1100, 'c')));
    EXPECT_EQ(acks(), (Acks{{kId, 16 * 1100u, kTransferInProgress}}));
    // A piece beyond a gap counts too; the acknowledgement still names the prefix.
    for (int i = 17; i < 33; ++i) {
        deliver(dataPacket(kId, i * 1100u, std::string(1100, 'c')));
    }
    // Pieces 17 to 32 make sixteen more, yet piece 16 is missing and the prefix remains at 17600
    // bytes.
    EXPECT_EQ(acks(), (Acks{{kId, 16 * 1100u, kTransferInProgress}}));
    // The gap's piece is said at once, with all that it joined; the count starts afresh.
    deliver(dataPacket(kId, 16 * 1100u, std::string(1100, 'c')));
    // Piece 16 starts exactly at the prefix and joins the sixteen behind it, which moves the
    // prefix to 36300 bytes.
    EXPECT_EQ(acks(), (Acks{{kId, 33 * 1100u, kTransferInProgress}}));
    for (int i = 33; i < 48; ++i) {
        deliver(dataPacket(kId, i * 1100u, std::string(1100, 'c')));
    }
    // Pieces 33 to 47 are fifteen. Silence here shows that the answer for the hole reset the
    // count; otherwise the fifteenth would have been the sixteenth counted.
    EXPECT_TRUE(acks().empty());
}

TEST_F(Receiver, AcknowledgesEveryHundredMilliseconds) {
    deliver(offerPacket(kId, kTransferKindFile, 5000, "slow.bin"));
    acks();
    deliver(dataPacket(kId, 0, std::string(1000, 's')));
    clock.advanceMs(100);
    engine->service();
    // The interval must be exceeded, not just reached. It runs from the answer to the offer, since
    // the single piece sent none.
    EXPECT_TRUE(acks().empty());
    clock.advanceMs(1);
    engine->service();
    EXPECT_EQ(acks(), (Acks{{kId, 1000, kTransferInProgress}}));
    clock.advanceMs(60);
    engine->service();
    // The answer at 101 ms restarted the interval, so only 60 ms have passed.
    EXPECT_TRUE(acks().empty());
}

TEST_F(Receiver, ClipboardLimitIsOneMebibyte) {
    // One byte over the limit is refused before any buffer is allocated. The next offer, at
    // exactly the limit, is accepted.
    deliver(offerPacket(1, kTransferKindClipboard, kMaxClipboardBytes + 1, ""));
    EXPECT_EQ(acks(), (Acks{{1, 0, kTransferRefused}}));
    deliver(offerPacket(2, kTransferKindClipboard, kMaxClipboardBytes, ""));
    EXPECT_EQ(acks(), (Acks{{2, 0, kTransferInProgress}}));
    // The refusal is final: a repeated offer gets it again.
    deliver(offerPacket(1, kTransferKindClipboard, kMaxClipboardBytes + 1, ""));
    // The first refusal carried 0, but this one comes from the finished map and echoes the offered
    // size.
    EXPECT_EQ(acks(), (Acks{{1, kMaxClipboardBytes + 1, kTransferRefused}}));
}

TEST_F(Receiver, ClipboardPiecesInAnyOrderMakeTheText) {
    const std::string text = test::randomBytes(5000, 8);
    deliver(offerPacket(kId, kTransferKindClipboard, text.size(), "ignored"));
    // The piece at 4400 is only 600 bytes long, as substr stops at the end of the text. The piece
    // at 2200 comes last and closes the only gap left.
    for (uint64_t offset : {4400u, 1100u, 3300u, 0u, 2200u}) {
        deliver(dataPacket(kId, offset, text.substr(offset, 1100)));
    }
    EXPECT_EQ(events.clipboard, std::vector<std::string>{text});
    EXPECT_TRUE(events.progress.empty());  // clipboard transfers report no progress
}

TEST_F(Receiver, FileOfferIsRefusedWithoutASlotOrWhenTheFileCannotBeCreated) {
    build(false);
    deliver(offerPacket(1, kTransferKindFile, 10, "a.txt"));
    // The refusal comes before any file is created, and the status is recorded for later repeats.
    EXPECT_EQ(acks(), (Acks{{1, 0, kTransferRefused}}));

    auto callbacks = events.callbacks(&inbox);
    callbacks.incomingFile = [&](const std::string& name, uint64_t) {
        // The folder does not exist, so creating the file fails for a reason other than a taken
        // name. createTarget then stops instead of trying numbered names.
        return inbox.file("missing-folder/" + name);
    };
    engine = std::make_unique<TransferEngine>(peer.function(), callbacks, clock.function(), 0);
    deliver(offerPacket(2, kTransferKindFile, 10, "b.txt"));
    EXPECT_EQ(acks(), (Acks{{2, 0, kTransferRefused}}));
    EXPECT_TRUE(inbox.list().empty());
}

TEST_F(Receiver, ExistingFilesAreKeptAndNewOnesGetANumberedName) {
    struct Case {
        std::string offered;
        std::vector<std::string> taken;  // already in the folder
        std::string savedAs;
    };
    // Each case gives the offered name, the files already present and the expected result. With
    // two names taken the search goes on to the second number, and only the last extension of
    // "archive.tar.gz" stays behind the number.
    const Case cases[] = {
        {"report.pdf", {"report.pdf"}, "report (1).pdf"},
        {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
        {"notes", {"notes"}, "notes (1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {"fresh.txt", {"other.txt"}, "fresh.txt"},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
        TempFolder folder;
        for (const std::string& name : c.taken) {
            test::writeAll(folder.file(name), "old " + name);
        }
        auto callbacks = events.callbacks(&folder);
        // The event log is shared by all cases, so the previous case's path must go before this
        // one is compared.
        events.received.clear();
        engine = std::make_unique<TransferEngine>(peer.function(), callbacks, clock.function(), 0);
        deliver(offerPacket(id, kTransferKindFile, 3, c.offered));
        deliver(dataPacket(id, 0, "new"));
        EXPECT_EQ(acks(), (Acks{{id, 0, kTransferInProgress}, {id, 3, kTransferComplete}}))
            << c.offered;
        EXPECT_EQ(events.received, std::vector<std::string>{folder.file(c.savedAs)}) << c.offered;
        EXPECT_EQ(readAll(folder.file(c.savedAs)), "new") << c.offered;
        for (const std::string& name : c.taken) {
            // The old contents must survive, as a taken name is never opened for writing.
            EXPECT_EQ(readAll(folder.file(name)), "old " + name) << c.offered;
        }
        ++id;
        // The callbacks use this round's folder, so the engine goes before the folder is destroyed
        // at the end of the loop body.
        engine.reset();
    }
}

TEST_F(Receiver, OfferRepeatedFromInsideIncomingFileLeavesOneFile) {
    bool reentered = false;
    auto callbacks = events.callbacks(&inbox);
    callbacks.incomingFile = [&](const std::string& name, uint64_t) {
        // Re-enters once only; without the flag the inner offer would call back here without end.
        if (!reentered) {
            reentered = true;
            // The outer offer has already checked the active transfers and found none. This inner
            // one therefore creates "dup.txt" and registers the ID first.
            engine->handlePacket(offerPacket(kId, kTransferKindFile, 3, "dup.txt"));
        }
        return inbox.file(name);
    };
    engine = std::make_unique<TransferEngine>(peer.function(), callbacks, clock.function(), 0);
    deliver(offerPacket(kId, kTransferKindFile, 3, "dup.txt"));
    deliver(dataPacket(kId, 0, "abc"));
    // Back in the outer call, "dup.txt" is taken and "dup (1).txt" is created. The ID is
    // registered by then, so that second file is removed again.
    EXPECT_EQ(inbox.list(), std::vector<std::string>{"dup.txt"});
    EXPECT_EQ(readAll(inbox.file("dup.txt")), "abc");
    EXPECT_EQ(events.received, std::vector<std::string>{inbox.file("dup.txt")});
}

TEST_F(Receiver, OfferLargerThanTheFreeSpaceIsRefusedAndReported) {
    // No disk has four exbibytes free.
    constexpr uint64_t kHuge = uint64_t{1} << 62;
    // Free space is compared before the file is created, so the refusal leaves nothing to clean up
    // in the inbox.
    deliver(offerPacket(kId, kTransferKindFile, kHuge, "huge.bin"));
    EXPECT_EQ(acks(), (Acks{{kId, 0, kTransferRefused}}));
    EXPECT_EQ(events.errors, std::vector<std::string>{"Not enough free space for huge.bin"});
    EXPECT_TRUE(inbox.list().empty());
    EXPECT_TRUE(events.received.empty());
    // A repeated offer meets the final status, without asking the application again.
    deliver(offerPacket(kId, kTransferKindFile, kHuge, "huge.bin"));
    // The finished map supplies the status, and the count echoes the offered size instead of the 0
    // sent with the first refusal.
    EXPECT_EQ(acks(), (Acks{{kId, kHuge, kTransferRefused}}));
    EXPECT_EQ(events.offered.size(), 1u);
}

TEST_F(Receiver, OfferOfUnknownKindIsIgnored) {
    // Kinds 3 and 0 are neither clipboard nor file. They are dropped before the ID is recorded, so
    // not even a refusal is sent.
    deliver(offerPacket(kId, 3, 10, "x"));
    deliver(offerPacket(kId, 0, 10, "x"));
    EXPECT_TRUE(peer.packets.empty());
    EXPECT_EQ(engine->incomingCount(), 0u);
}

TEST_F(Receiver, FinishedMapStartsAfreshAfter256Entries) {
    for (uint32_t id = 1; id <= 256; ++id) {
        // An empty clipboard offer completes at once, which makes it the shortest way to add one
        // entry to the finished map.
        deliver(offerPacket(id, kTransferKindClipboard, 0, ""));
    }
    EXPECT_EQ(engine->finishedCount(), 256u);
    EXPECT_EQ(events.clipboard.size(), 256u);
    acks();
    // Still remembered: the final status, no new transfer.
    deliver(offerPacket(1, kTransferKindClipboard, 0, ""));
    EXPECT_EQ(acks(), (Acks{{1, 0, kTransferComplete}}));
    EXPECT_EQ(events.clipboard.size(), 256u);

    deliver(offerPacket(257, kTransferKindClipboard, 0, ""));
    // The 257th entry is stored first and then exceeds the limit, so the clearing removes it along
    // with the other 256.
    EXPECT_EQ(engine->finishedCount(), 0u);
    // Forgotten: the same ID is a new transfer again.
    acks();
    deliver(offerPacket(1, kTransferKindClipboard, 0, ""));
    // 256 texts, the one for ID 257, and ID 1 delivered a second time.
    EXPECT_EQ(events.clipboard.size(), 258u);
    EXPECT_EQ(engine->finishedCount(), 1u);
}

TEST_F(Receiver, RefusalsAreBoundedLikeCompletions) {
    build(false);
    for (uint32_t id = 1; id <= 1000; ++id) {
        deliver(offerPacket(id, kTransferKindFile, 10, "f"));
        // Checked after every offer, so that a brief excess would show as well as a final one.
        ASSERT_LE(engine->finishedCount(), kMaxFinishedTransfers);
    }
}

TEST_F(Receiver, IncomingTransfersAreCappedAndLaterOffersWait) {
    for (uint32_t id = 1; id <= kMaxIncomingTransfers; ++id) {
        // Ten bytes are announced and none are sent, so each transfer stays open and keeps its
        // place.
        deliver(offerPacket(id, kTransferKindClipboard, 10, ""));
    }
    acks();
    const uint32_t waiting = kMaxIncomingTransfers + 1;
    deliver(offerPacket(waiting, kTransferKindClipboard, 4, ""));
    // A refusal would be recorded as final and the same ID could never succeed later. Silence
    // leaves it free to be accepted once there is room.
    EXPECT_TRUE(acks().empty());  // unanswered: its sender repeats it
    EXPECT_EQ(engine->incomingCount(), kMaxIncomingTransfers);

    // Drops the active transfers, which frees the places. The waiting ID has no finished entry and
    // starts as a new transfer.
    engine->reset();
    deliver(offerPacket(waiting, kTransferKindClipboard, 4, ""));
    EXPECT_EQ(acks(), (Acks{{waiting, 0, kTransferInProgress}}));
}

TEST_F(Receiver, ReportsProgressByTenths) {
    deliver(offerPacket(kId, kTransferKindFile, 11000, "p.bin"));
    for (int i = 0; i < 10; ++i) {
        deliver(dataPacket(kId, i * 1100u, std::string(1100, 'p')));
    }
    std::vector<test::ProgressEvent> expected;
    // Each piece is exactly one tenth, giving nine reports from 1100 to 9900. The tenth piece
    // completes the transfer before progress is considered, so the end shows only as a received
    // file.
    for (uint64_t done = 1100; done < 11000; done += 1100) {
        expected.push_back({"p.bin", done, 11000, true});
    }
    EXPECT_EQ(events.progress, expected);
    EXPECT_EQ(events.received.size(), 1u);
}

// A hostile sender: pieces beyond the announced size, offsets that wrap, overlapping and
// repeated pieces. The file never grows beyond the announced size and ends up exact.
TEST_F(Receiver, HostilePiecesNeverWriteBeyondTheAnnouncedSize) {
    constexpr uint64_t kSize = 4000;
    const std::string bytes = test::randomBytes(kSize, 9);
    deliver(offerPacket(kId, kTransferKindFile, kSize, "hostile.bin"));
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // An offset equal to the size passes the first bound, but then no room is left for even one
    // byte.
    deliver(dataPacket(kId, kSize, "X"));                        // starts at the end
    deliver(dataPacket(kId, kSize - 10, std::string(11, 'X')));  // one byte too far
    // The sum of offset and length would wrap round to 94 and look valid. The offset is compared
    // with the size on its own, so the piece is dropped before any sum is made.
    deliver(dataPacket(kId, max - 5, std::string(100, 'X')));    // wraps around
    deliver(dataPacket(kId, max, "X"));
    deliver(dataPacket(kId, 1ull << 62, "X"));
    deliver(dataPacket(kId, 0, ""));  // empty
    EXPECT_EQ(readAll(inbox.file("hostile.bin")).size(), 0u);

    // Overlapping and repeated pieces with the right bytes.
    for (auto [start, length] : {std::pair<uint64_t, uint64_t>{1000, 500},
                                 {1200, 800},
                                 {1000, 500},
                                 {3000, 1000},
                                 {2500, 700},
                                 {0, 1100},
                                 {3000, 1000},
                                 {900, 2200}}) {
        // The first five pieces cover 1000 to 2000 and 2500 to 4000. The sixth extends the prefix
        // to 2000, the seventh adds nothing, and the last, from 900 to 3100, spans the remaining
        // gap and completes the file.
        deliver(dataPacket(kId, start, bytes.substr(start, length)));
        ASSERT_LE(readAll(inbox.file("hostile.bin")).size(), kSize);
    }
    EXPECT_EQ(events.received, std::vector<std::string>{inbox.file("hostile.bin")});
    EXPECT_TRUE(readAll(inbox.file("hostile.bin")) == bytes);
    EXPECT_EQ(inbox.list(), std::vector<std::string>{"hostile.bin"});
}

TEST_F(Receiver, ScatteredSinglesBeyondTheRangeCapAreIgnoredUntilTheGapsClose) {
    // Half of the offsets are odd, which offers 2 * kMaxPendingRanges + 50 separate bytes, more
    // than twice what may be pending.
    constexpr uint64_t kSize = 4 * kMaxPendingRanges + 100;
    deliver(offerPacket(kId, kTransferKindClipboard, kSize, ""));
    // One byte at every other odd offset: each would be a range of its own.
    for (uint64_t offset = 1; offset < kSize; offset += 2) {
        deliver(dataPacket(kId, offset, "h"));
    }
    // The honest text still arrives whole, the kept singles merging into it.
    const std::string text(kSize, 'h');
    for (uint64_t offset = 0; offset < kSize; offset += 1100) {
        // These pieces run in order from 0, each starting at or before the end of the prefix, so
        // they close the gaps whether a single byte was kept or ignored.
        deliver(dataPacket(kId, offset, text.substr(offset, 1100)));
    }
    ASSERT_EQ(events.clipboard.size(), 1u);
    EXPECT_TRUE(events.clipboard[0] == text);
}

TEST_F(Receiver, HostileNamesStayInsideTheChosenFolder) {
    // The application saves into root/inbox; nothing may appear next to it or elsewhere.
    TempFolder root;
    const auto folder = root.path() / "inbox";
    std::filesystem::create_directory(folder);
    std::vector<std::string> names;
    // The shared callbacks get no folder here. The replacement below saves into the inner one and
    // records each name it is given.
    auto callbacks = events.callbacks(nullptr);
    callbacks.incomingFile = [&](const std::string& name, uint64_t) {
        names.push_back(name);
        // Joins the name as it comes, without a check of its own, so that staying inside the
        // folder depends on the engine's sanitising alone.
        return test::utf8(folder / test::fsPath(name));
    };
    engine = std::make_unique<TransferEngine>(peer.function(), callbacks, clock.function(), 0);
    const std::string hostile[] = {
        "..\\..\\evil:name.txt ",
        "../escape.txt",
        "..",
        ".",
        "...",
        " ",
        "/etc/cron.d/x",
        "C:\\Windows\\win.ini",
        "C:drive.txt",
        "inbox/../../up.txt",
        "CON",
        "nul.txt",
        "COM1.log",
        std::string("a\0b", 3),
        "\x01\x02",
        "line\nbreak",
        std::string(400, 'L'),
        "dir\\..\\..\\..\\deep",
        ". .",
        "x:$DATA",
    };
    uint32_t id = 1;
    for (const std::string& name : hostile) {
        deliver(offerPacket(id, kTransferKindFile, 1, name));
        // One byte completes the transfer, so every accepted name ends as a finished file of size
        // 1.
        deliver(dataPacket(id, 0, "z"));
        ++id;
    }
    // Looks beside the chosen folder, where a name that kept a parent component would have left
    // its file.
    EXPECT_EQ(root.list(), std::vector<std::string>{"inbox"});
    for (const std::string& name : names) {
        // A path equals its own filename only when it is a single component, with no folder or
        // root in front.
        EXPECT_EQ(test::fsPath(name).filename(), test::fsPath(name)) << name;
        EXPECT_NE(name, "..");
        EXPECT_NE(name, ".");
    }
    EXPECT_EQ(names[0], "evil_name.txt");
    // Every offer that reached the file system became a file of its own, in the folder.
    size_t created = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(std::filesystem::file_size(entry.path()), 1u);
        ++created;
    }
    // The set drops repeated paths, so comparing its size with the files on disk shows whether two
    // transfers reported the same one.
    const std::set<std::string> paths(events.received.begin(), events.received.end());
    // Equality means that no name was refused; each offer reached completion.
    EXPECT_EQ(events.received.size(), std::size(hostile));
    EXPECT_EQ(created, paths.size());
    // Five sanitise to "file": each keeps a file of its own ("file", "file (1)", ...).
    EXPECT_EQ(created, std::size(hostile));
}

TEST_F(Receiver, ResetDeletesPartialFilesAndKeepsTheFinishedMap) {
    deliver(offerPacket(1, kTransferKindFile, 0, "done.bin"));
    deliver(offerPacket(2, kTransferKindFile, 5000, "partial.bin"));
    deliver(dataPacket(2, 0, "abc"));
    EXPECT_EQ(inbox.list(), (std::vector<std::string>{"done.bin", "partial.bin"}));
    engine->reset();
    // The finished file is no longer among the active transfers, which are the only ones whose
    // files reset deletes.
    EXPECT_EQ(inbox.list(), std::vector<std::string>{"done.bin"});
    EXPECT_EQ(engine->incomingCount(), 0u);
    acks();
    deliver(offerPacket(1, kTransferKindFile, 0, "done.bin"));
    // The finished map outlives the reset, so a sender repeating its offer gets the final status
    // and no second file is created.
    EXPECT_EQ(acks(), (Acks{{1, 0, kTransferComplete}}));
}

TEST_F(Receiver, DestructionKeepsPartialFiles) {
    deliver(offerPacket(2, kTransferKindFile, 5000, "partial.bin"));
    deliver(dataPacket(2, 0, "abc"));
    // This resets the unique_ptr and so destroys the engine. It is not the engine's own reset(),
    // which would delete the partial file.
    engine.reset();
    // Read after the destruction, so the piece must have reached the disk by then.
    EXPECT_EQ(readAll(inbox.file("partial.bin")), "abc");
}

}  // namespace
}  // namespace ov

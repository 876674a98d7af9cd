// The sending rules of the transfer engine, with the test playing the receiving peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "transfer/transfer_engine.hpp"
#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

using test::ackPacket;
using test::Events;
using test::FakeClock;
using test::PacketRecorder;
using test::TempFolder;
using test::writeAll;

// Opens the raw descriptor that the sendFd tests pass to the engine. A failed open gives -1, so
// callers assert the result before using it.
int openForReading(const std::string& path) {
#ifdef _WIN32
    // Without _O_BINARY the Windows runtime would turn CR LF pairs into LF while reading, and
    // random file contents would no longer match what was written.
    return _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    return ::open(path.c_str(), O_RDONLY);
#endif
}

// The id comes from the low 32 bits of the draw, with bit 31 cleared and bit 0 set: 0x123456780 is
// cut to 0x23456780 and becomes 0x23456781. An id is therefore never zero, even for a draw of 0.
TEST(FirstTransferId, OddWithBit31Clear) {
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 1},
        {0xFFFFFFFF, 0x7FFFFFFF},
        {0x80000000, 1},
        {0x123456780, 0x23456781},
        {0xFFFFFFFF00000000, 1},
        {0x00000000DEADBEEF, 0x5EADBEEF},
    };
    for (auto [draw, id] : cases) {
        EXPECT_EQ(firstTransferId(draw), id) << std::hex << draw;
    }
}

// One engine under test, with the recorder standing in for the network. A test queues a file or
// text, plays the peer through ack(), moves the fake clock, and reads the packets and callbacks
// that result. Nothing runs in the background: the engine acts only inside the calls the test
// makes, so exact counts and exact milliseconds can be asserted.
class Sender : public ::testing::Test {
  protected:
    Sender() : engine(peer.function(), events.callbacks(nullptr), clock.function(), kDraw) {}

    // The bytes come from a fixed seed and are the same on every run. contents keeps only the
    // latest file, so compare against it before making another.
    std::string makeFile(const std::string& name, size_t size) {
        const std::string path = folder.file(name);
        contents = test::randomBytes(size, 42);
        writeAll(path, contents);
        return path;
    }
    // Empties the whole recorder, not just the requested type. Packets of other types recorded
    // since the last call are lost, so ask first for the type the test needs.
    std::vector<Packet> take(PacketType type) {
        auto out = peer.take(type);
        peer.packets.clear();
        return out;
    }
    // The defaults acknowledge the first transfer as still running; pass kFirst + 1 for the second
    // one queued.
    void ack(uint64_t bytes, uint8_t status = kTransferInProgress, uint32_t id = kFirst) {
        engine.handlePacket(ackPacket(id, bytes, status));
    }
    // Runs the 20 ms service until `ms` milliseconds have passed.
    void serviceFor(int64_t ms) {
        // Time moves in whole steps, so a value that is not a multiple of 20 is rounded up: 30
        // runs two steps and ends at 40 ms.
        for (int64_t t = 0; t < ms; t += 20) {
            clock.advanceMs(20);
            engine.service();
        }
    }

    static constexpr uint64_t kDraw = 0x40;
    // The draw 0x40 gives 0x41, and later transfers in the same test count up from there.
    static constexpr uint32_t kFirst = firstTransferId(kDraw);
    FakeClock clock;
    TempFolder folder;
    Events events;
    PacketRecorder peer;
    // Must stay below clock, events and peer: the functions given to its constructor point into
    // them. Members are destroyed in reverse order, so the engine goes before the objects it
    // calls.
    TransferEngine engine;
    std::string contents;
};

TEST_F(Sender, OfferCarriesIdKindSizeAndNameAndIdsGrowByOne) {
    ASSERT_TRUE(engine.sendFile(makeFile("doc.pdf", 1234)));
    engine.sendText("clip");
    const auto offers = take(PacketType::TransferOffer);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[0].transferId, kFirst);
    EXPECT_EQ(offers[0].transferKind, kTransferKindFile);
    EXPECT_EQ(offers[0].transferSize, 1234u);
    EXPECT_EQ(offers[0].transferName, "doc.pdf");
    EXPECT_EQ(offers[1].transferId, kFirst + 1);
    EXPECT_EQ(offers[1].transferKind, kTransferKindClipboard);
    EXPECT_EQ(offers[1].transferSize, 4u);
    EXPECT_EQ(offers[1].transferName, "");
    EXPECT_TRUE(take(PacketType::TransferData).empty());  // nothing before the first ack
}

TEST_F(Sender, OfferRepeatsEvery200MsUntilTheFirstAcknowledgement) {
    engine.sendText("again");
    EXPECT_EQ(take(PacketType::TransferOffer).size(), 1u);
    // The limit is exclusive: at exactly 200 ms the offer is not repeated, one millisecond later
    // it is.
    clock.advanceMs(200);
    engine.service();
    EXPECT_TRUE(take(PacketType::TransferOffer).empty());
    clock.advanceMs(1);
    engine.service();
    EXPECT_EQ(take(PacketType::TransferOffer).size(), 1u);
    // An acknowledgement of zero bytes accepts the offer. Data leaves from within handlePacket,
    // without waiting for the next service call.
    ack(0);
    const auto data = take(PacketType::TransferData);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(std::string(data[0].payload.begin(), data[0].payload.end()), "again");
    serviceFor(1000);
    EXPECT_TRUE(take(PacketType::TransferOffer).empty());
}

TEST_F(Sender, WindowBoundsTheBytesInFlight) {
    // The file is larger than the 600 000 bytes at which the loop below stops, so it never runs
    // out of full pieces and only the window limits what is sent.
    ASSERT_TRUE(engine.sendFile(makeFile("window.bin", 1'000'000)));
    clock.advanceMs(20);
    ack(0);
    auto data = take(PacketType::TransferData);
    // It starts at 64 KiB: 59 pieces leave 436 bytes of it free, so a 60th goes out.
    ASSERT_EQ(data.size(), 60u);
    // With pieces of 1100 bytes, 59 make 64 900, still below 65 536. A piece may start while any
    // of the window is free, so the 60th brings the total to 66 000.
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i].transferId, kFirst);
        ASSERT_EQ(data[i].transferOffset, i * kTransferPiece);
        ASSERT_EQ(data[i].payload.size(), kTransferPiece);
        ASSERT_EQ(std::string(data[i].payload.begin(), data[i].payload.end()),
                  contents.substr(i * kTransferPiece, kTransferPiece));
    }
    // With the window full and no new acknowledgement, a service call must not release more data.
    engine.service();
    EXPECT_TRUE(take(PacketType::TransferData).empty());
    // Every round trip of 20 ms acknowledges what was sent, 16 pieces at a time: the window
    // grows, but never lets more than 256 KiB (and the piece that crosses it) out.
    uint64_t sent = data.size() * kTransferPiece;
    uint64_t acknowledged = 0;
    uint64_t mostInFlight = 0;
    while (acknowledged + 16 * kTransferPiece <= sent && sent < 600'000) {
        clock.advanceMs(20);
        // Only data sent before this round is acknowledged in it; pieces released meanwhile wait
        // for the next 20 ms. In the first round 60 pieces allow three acknowledgements of 16, and
        // 12 pieces carry over.
        const uint64_t roundEnd = sent;
        while (acknowledged + 16 * kTransferPiece <= roundEnd) {
            acknowledged += 16 * kTransferPiece;
            ack(acknowledged);
            for (const Packet& p : take(PacketType::TransferData)) {
                // Offsets must continue without a gap or a repeat, since no loss is simulated
                // here.
                ASSERT_EQ(p.transferOffset, sent);
                sent += p.payload.size();
            }
            mostInFlight = std::max(mostInFlight, sent - acknowledged);
            ASSERT_LT(sent - acknowledged, kTransferWindow + kTransferPiece);
        }
    }
    // 238 pieces are 261 800 bytes, still under the 262 144 of the cap, so one more goes out and
    // the peak is 262 900.
    EXPECT_EQ(mostInFlight, 239 * kTransferPiece);  // the cap was reached
    ack(acknowledged + 16 * kTransferPiece);        // frees 17 600 bytes: 16 more pieces
    data = take(PacketType::TransferData);
    ASSERT_EQ(data.size(), 16u);
    EXPECT_EQ(data.front().transferOffset, sent);
}

TEST_F(Sender, LastPieceIsShort) {
    // 2500 bytes split into 1100, 1100 and 300.
    ASSERT_TRUE(engine.sendFile(makeFile("tail.bin", 2500)));
    ack(0);
    const auto data = take(PacketType::TransferData);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[2].transferOffset, 2200u);
    EXPECT_EQ(data[2].payload.size(), 300u);
}

TEST_F(Sender, RewindsToTheAcknowledgedOffsetAfter300MsWithoutProgress) {
    ASSERT_TRUE(engine.sendFile(makeFile("rewind.bin", 100'000)));
    ack(0);
    EXPECT_EQ(take(PacketType::TransferData).size(), 60u);  // the starting window of 64 KiB
    clock.advanceMs(100);
    ack(10 * kTransferPiece);  // progress: last heard = 100 ms; the window grows to 76 536
    // The window now ends at 11 000 + 76 536 = 87 536. The 80th piece starts at 86 900, just
    // inside it, and 60 were already sent, which leaves 20.
    EXPECT_EQ(take(PacketType::TransferData).size(), 20u);
    // Exactly 300 ms after the last progress is still in time; the rewind needs one millisecond
    // more.
    clock.advanceMs(300);
    engine.service();
    EXPECT_TRUE(take(PacketType::TransferData).empty());
    clock.advanceMs(1);
    engine.service();
    auto data = take(PacketType::TransferData);
    // Go-back-N from the first unacknowledged byte, within the halved window of 38 268.
    ASSERT_EQ(data.size(), 35u);
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i].transferOffset, (10 + i) * kTransferPiece);
    }
    // The next rewind waits another 300 ms from this one, and halves no further: the loss
    // episode has not ended.
    clock.advanceMs(300);
    engine.service();
    EXPECT_TRUE(take(PacketType::TransferData).empty());
    clock.advanceMs(1);
    engine.service();
    data = take(PacketType::TransferData);
    ASSERT_EQ(data.size(), 35u);
    EXPECT_EQ(data.front().transferOffset, 10 * kTransferPiece);
}

TEST_F(Sender, AcknowledgementAheadOfSentSkipsAhead) {
    ASSERT_TRUE(engine.sendFile(makeFile("skip.bin", 10 * kTransferPiece)));
    // The 11 000 bytes fit in the starting window, so this one acknowledgement releases the whole
    // file.
    ack(0);
    take(PacketType::TransferData);
    clock.advanceMs(400);
    engine.service();  // rewinds to 0...
    take(PacketType::TransferData);
    ack(5 * kTransferPiece);  // ... but the receiver has half: nothing more to send yet
    EXPECT_TRUE(take(PacketType::TransferData).empty());
}

// Either signal is enough alone. The first transfer ends on a byte count equal to its size,
// although its data was never requested; the second ends on the status with only 1000 of 3000
// bytes acknowledged.
TEST_F(Sender, CompletesOnFullAcknowledgementOrStatusComplete) {
    ASSERT_TRUE(engine.sendFile(makeFile("one.bin", 3000)));
    ack(3000);
    EXPECT_EQ(events.sent, std::vector<std::string>{"one.bin"});
    ASSERT_TRUE(engine.sendFile(makeFile("two.bin", 3000)));
    ack(1000, kTransferComplete, kFirst + 1);
    EXPECT_EQ(events.sent, (std::vector<std::string>{"one.bin", "two.bin"}));
    EXPECT_EQ(engine.outgoingCount(), 0u);
    EXPECT_TRUE(events.errors.empty());
}

TEST_F(Sender, ReportsProgressByTenthsBelowTheWhole) {
    ASSERT_TRUE(engine.sendFile(makeFile("p.bin", 1000)));
    // A report is due when the count enters a new tenth: 50 is still in the first, 100 enters the
    // next, 150 stays there. The repeated 250 adds nothing, the jump to 990 gives one report
    // rather than seven, and 1000 completes the transfer instead of reporting progress.
    for (uint64_t bytes : {50u, 100u, 150u, 250u, 250u, 990u, 1000u}) {
        ack(bytes);
    }
    EXPECT_EQ(events.progress, (std::vector<test::ProgressEvent>{{"p.bin", 100, 1000, false},
                                                                 {"p.bin", 250, 1000, false},
                                                                 {"p.bin", 990, 1000, false}}));
}

TEST_F(Sender, RefusalReportsFilesButNotClipboardText) {
    ASSERT_TRUE(engine.sendFile(makeFile("no.txt", 10)));
    engine.sendText("unwanted");
    ack(0, kTransferRefused, kFirst);
    ack(0, kTransferRefused, kFirst + 1);
    EXPECT_EQ(events.errors, std::vector<std::string>{"no.txt was refused by the other side"});
    EXPECT_EQ(engine.outgoingCount(), 0u);
    // The transfer is already gone, so its id is now unknown and the error is not raised twice.
    ack(0, kTransferRefused, kFirst);  // late duplicates change nothing
    EXPECT_EQ(events.errors.size(), 1u);
}

TEST_F(Sender, AcknowledgementOfAnUnknownTransferIsIgnored) {
    // Neither id was offered in this test, so even a final status must cause no callback and no
    // reply.
    ack(100, kTransferComplete, kFirst + 5);
    ack(0, kTransferRefused, 0);
    EXPECT_TRUE(peer.packets.empty());
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(events.sent.empty());
}

TEST_F(Sender, UnreadableFileIsReportedAtOnce) {
    const std::string path = folder.file("does-not-exist.bin");
    // The error callback runs before sendFile returns false, and no offer reaches the peer. The
    // message holds the full path, not just the file name.
    EXPECT_FALSE(engine.sendFile(path));
    EXPECT_EQ(events.errors, std::vector<std::string>{"Cannot read " + path});
    EXPECT_TRUE(peer.packets.empty());
}

TEST_F(Sender, FolderIsReportedAsUnreadable) {
    // Joining an empty name yields the folder's own path with a trailing separator. POSIX systems
    // let a directory be opened for reading, so a successful open does not prove there is a file
    // to send.
    EXPECT_FALSE(engine.sendFile(folder.file("")));
    EXPECT_EQ(events.errors, std::vector<std::string>{"Cannot read " + folder.file("")});
    EXPECT_TRUE(peer.packets.empty());
}

TEST_F(Sender, NameIsThePartAfterTheLastSeparator) {
    const std::string path = makeFile("named.bin", 1);
    ASSERT_TRUE(engine.sendFile(path));
    // at() throws if no offer was recorded, which fails the test cleanly where an index would read
    // past the end.
    EXPECT_EQ(take(PacketType::TransferOffer).at(0).transferName, "named.bin");
}

TEST_F(Sender, DescriptorIsSentUnderTheGivenNameAndSize) {
    const int fd = openForReading(makeFile("fd.bin", 5000));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(engine.sendFd(fd, "shown.bin", 5000));
    const auto offers = take(PacketType::TransferOffer);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].transferName, "shown.bin");
    EXPECT_EQ(offers[0].transferSize, 5000u);
    ack(0);
    std::string received;
    for (const Packet& p : take(PacketType::TransferData)) {
        received.append(p.payload.begin(), p.payload.end());
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of random bytes.
    EXPECT_TRUE(received == contents);
    ack(5000, kTransferComplete);
    EXPECT_EQ(events.sent, std::vector<std::string>{"shown.bin"});
}

TEST_F(Sender, BadDescriptorIsReportedUnderItsName) {
    // A descriptor has no path, so the message uses the name given by the caller.
    EXPECT_FALSE(engine.sendFd(-1, "ghost.bin", 10));
    EXPECT_EQ(events.errors, std::vector<std::string>{"Cannot read ghost.bin"});
}

TEST_F(Sender, FileShorterThanAnnouncedFailsWhileStreaming) {
    const int fd = openForReading(makeFile("short.bin", 2000));
    ASSERT_GE(fd, 0);
    // The offer succeeds because the announced 5000 is not checked against the real 2000 here; the
    // shortage shows only when the data is read.
    ASSERT_TRUE(engine.sendFd(fd, "short.bin", 5000));
    ack(0);
    EXPECT_EQ(take(PacketType::TransferData).size(), 2u);  // 1100 + 900 bytes, then nothing
    EXPECT_EQ(events.errors, std::vector<std::string>{"Cannot read short.bin"});
    EXPECT_EQ(engine.outgoingCount(), 0u);
}

TEST_F(Sender, TextRulesEmptyTooLongAndRepeated) {
    engine.sendText("");
    // One byte over the limit is ignored without a packet, while exactly kMaxClipboardBytes is
    // offered.
    engine.sendText(std::string(kMaxClipboardBytes + 1, 'x'));
    EXPECT_TRUE(peer.packets.empty());
    engine.sendText(std::string(kMaxClipboardBytes, 'x'));
    // A text equal to the one just sent is not offered again, so four calls make two offers.
    engine.sendText(std::string(kMaxClipboardBytes, 'x'));
    engine.sendText("other");
    engine.sendText("other");
    const auto offers = take(PacketType::TransferOffer);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[0].transferSize, kMaxClipboardBytes);
    EXPECT_EQ(offers[1].transferSize, 5u);
}

TEST_F(Sender, ClipboardTimeOutNamesClipboard) {
    engine.sendText("nobody");
    // The last step lands on exactly 30 000 ms, which is still allowed; the next one, at 30 020,
    // reports the failure.
    serviceFor(30'000);
    EXPECT_TRUE(events.errors.empty());
    serviceFor(20);
    EXPECT_EQ(events.errors,
              std::vector<std::string>{"Clipboard: the other side stopped answering"});
}

TEST_F(Sender, TimeOutCountsFromTheLastAdvancingAcknowledgement) {
    ASSERT_TRUE(engine.sendFile(makeFile("stall.bin", 100'000)));
    serviceFor(20'000);
    ack(1100);  // progress at 20 s
    serviceFor(20'000);
    // Time is now 40 s. Had this repeat counted as progress, the deadline would move from 50 s to
    // 70 s and the error expected below would not come.
    ack(1100);  // no progress: does not count
    serviceFor(10'000);
    EXPECT_TRUE(events.errors.empty());
    serviceFor(20);
    EXPECT_EQ(events.errors,
              std::vector<std::string>{"stall.bin: the other side stopped answering"});
}

TEST_F(Sender, ResetDropsOutgoingTransfersSilently) {
    ASSERT_TRUE(engine.sendFile(makeFile("dropped.bin", 10'000)));
    engine.sendText("dropped");
    engine.reset();
    EXPECT_EQ(engine.outgoingCount(), 0u);
    // Discards the offers made before the reset, so that what follows shows only later traffic.
    peer.packets.clear();
    // Long enough to cover both the 200 ms offer repeat and the 30 s time-out, had either transfer
    // survived.
    serviceFor(40'000);
    EXPECT_TRUE(peer.packets.empty());
    EXPECT_TRUE(events.errors.empty());
    // reset() keeps the memory of the last text, so sending the same one again is still treated as
    // a repeat.
    engine.sendText("dropped");  // still the last clipboard text
    EXPECT_TRUE(peer.packets.empty());
}

}  // namespace
}  // namespace ov

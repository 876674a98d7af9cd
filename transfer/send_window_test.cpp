// The sender's window and loss recovery in virtual time: pieces leave, acknowledgements come
// back as the receiver sends them, every 16 pieces, with the round trip the test chooses.
#include "transfer/send_window.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

constexpr int64_t kMs = kMillisecond;
constexpr uint64_t kAckStep = kAckEveryPieces * kTransferPiece;

// Sends pieces while the window allows, from `sent`, all at `now`.
struct Sender {
    SendWindow window;
    uint64_t sent = 0;
    uint64_t acknowledged = 0;
    std::vector<uint64_t> resent;

    void fill(int64_t now) {
        while (sent - acknowledged < window.limit()) {
            window.onSent(sent, kTransferPiece, now);
            sent += kTransferPiece;
        }
    }
    void ack(uint64_t bytes, int64_t now) {
        if (const auto hole = window.onAck(acknowledged, bytes, now)) {
            resent.push_back(*hole);
            window.onSent(*hole, kTransferPiece, now);
        }
        acknowledged = std::max(acknowledged, bytes);
    }
    // One round trip of rttMs without loss: everything in flight is acknowledged in steps
    // of 16 pieces, the next pieces leaving as the window opens.
    void cleanRound(int64_t& now, int64_t rttMs) {
        now += rttMs * kMs;
        const uint64_t end = sent;
        while (acknowledged + kAckStep <= end) {
            ack(acknowledged + kAckStep, now);
            fill(now);
        }
    }
};

TEST(SendWindow, SlowStartDoublesEachRoundTripUpToTheCap) {
    Sender s;
    int64_t now = 0;
    s.window.onAccepted(20 * kMs);
    EXPECT_EQ(s.window.limit(), kInitialTransferWindow);
    s.fill(now);
    std::vector<uint64_t> windows;
    for (int round = 0; round < 4; ++round) {
        s.cleanRound(now, 20);
        windows.push_back(s.window.window().bytes());
    }
    // Each round acknowledges the window's worth, in whole 16-piece steps, and adds as much:
    // 48 of the first 60 pieces, then the rest of those and most of the next flight.
    EXPECT_EQ(windows[0], kInitialTransferWindow + 48 * kTransferPiece);
    EXPECT_GT(windows[1], 2 * windows[0] - kAckStep);
    EXPECT_EQ(windows[2], kTransferWindow);
    EXPECT_EQ(windows[3], kTransferWindow);
    EXPECT_TRUE(s.resent.empty());
}

TEST(SendWindow, HoleIsResentAfterTwoOverdueDuplicatesAndAgainOnlyAfterARoundTrip) {
    Sender s;
    int64_t now = 0;
    s.window.onAccepted(20 * kMs);
    s.fill(now);  // 60 pieces at 0 ms; the piece at 16 pieces is lost
    const uint64_t hole = 16 * kTransferPiece;
    now = 20 * kMs;
    s.ack(hole, now);  // the first 16 arrived
    s.fill(now);
    // Acknowledgements prompted by the pieces beyond the hole repeat its offset. Before the
    // hole's piece is overdue (a round trip and a quarter after it left) they do not count.
    s.ack(hole, 24 * kMs);
    s.ack(hole, 25 * kMs);
    EXPECT_TRUE(s.resent.empty());
    s.ack(hole, 27 * kMs);
    EXPECT_TRUE(s.resent.empty());  // one duplicate
    s.ack(hole, 28 * kMs);
    EXPECT_EQ(s.resent, std::vector<uint64_t>{hole});  // two: resent at once
    EXPECT_TRUE(s.window.recovering());
    // More duplicates within the round trip after the resend leave it alone...
    for (int64_t t = 29; t < 54; t += 5) {
        s.ack(hole, t * kMs);
    }
    EXPECT_EQ(s.resent.size(), 1u);
    // ... and once that has passed, two more send it again: the resend was lost too.
    s.ack(hole, 55 * kMs);
    s.ack(hole, 56 * kMs);
    EXPECT_EQ(s.resent, (std::vector<uint64_t>{hole, hole}));
}

TEST(SendWindow, NextHoleOfTheEpisodeIsResentOnThePartialAcknowledgement) {
    Sender s;
    int64_t now = 0;
    s.window.onAccepted(20 * kMs);
    s.fill(now);  // pieces 16 and 40 are lost
    s.ack(16 * kTransferPiece, 20 * kMs);
    s.ack(16 * kTransferPiece, 30 * kMs);
    s.ack(16 * kTransferPiece, 31 * kMs);
    ASSERT_EQ(s.resent, std::vector<uint64_t>{16 * kTransferPiece});
    // The resent piece arrives: the receiver's prefix stops at the next hole, whose piece
    // left with the first flight, long before the resend.
    s.ack(40 * kTransferPiece, 52 * kMs);
    EXPECT_EQ(s.resent, (std::vector<uint64_t>{16 * kTransferPiece, 40 * kTransferPiece}));
    EXPECT_TRUE(s.window.recovering());
    s.ack(s.sent, 75 * kMs);  // everything sent when the episode began: it ends
    EXPECT_FALSE(s.window.recovering());
}

TEST(SendWindow, TimedAcknowledgementsOfAFlightStillOnItsWayResendNothing) {
    // A slow path: the receiver's 100 ms acknowledgements repeat its offset while the
    // pieces sent after it are still travelling, and must not be taken for a hole.
    Sender s;
    s.window.onAccepted(400 * kMs);
    s.fill(0);
    for (int64_t t = 100; t <= 400; t += 100) {
        s.ack(0, t * kMs);
    }
    EXPECT_TRUE(s.resent.empty());
    EXPECT_FALSE(s.window.recovering());
}

// Builds a steady flow at the cap with a round trip of baseMs, then a round trip of
// baseMs + queueMs for one round, then loses one piece.
struct LossCase {
    const char* what;
    int64_t queueMs;
    bool halves;
};

TEST(SendWindow, LossHalvesTheWindowOnceWhenThePathHoldsAQueueAndItGrowsBack) {
    const LossCase cases[] = {
        {"no queue: a random loss", 0, false},
        {"a queue of 2 ms: jitter", 2, false},
        {"a queue of 15 ms", 15, true},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.what);
        Sender s;
        int64_t now = 0;
        s.window.onAccepted(20 * kMs);
        s.fill(now);
        for (int round = 0; round < 5; ++round) {
            s.cleanRound(now, 20);
        }
        for (int round = 0; round < 2; ++round) {
            s.cleanRound(now, 20 + c.queueMs);
        }
        const uint64_t before = s.window.window().bytes();
        ASSERT_EQ(before, kTransferWindow);
        // The piece at the acknowledged offset is lost: four duplicates, two resends would
        // be two losses, but the episode halves once.
        const uint64_t hole = s.acknowledged;
        now += 40 * kMs;
        for (int i = 0; i < 6; ++i) {
            s.ack(hole, now + i * kMs);
        }
        now += 60 * kMs;
        s.ack(hole, now);
        s.ack(hole, now + kMs);
        ASSERT_EQ(s.resent, (std::vector<uint64_t>{hole, hole}));
        const uint64_t during = s.window.window().bytes();
        EXPECT_EQ(during, c.halves ? kTransferWindow / 2 : kTransferWindow);
        // The resend arrives, the episode ends, and the window grows again by a piece a
        // round trip (no slow start after a loss).
        s.ack(s.sent, now + 20 * kMs);
        ASSERT_FALSE(s.window.recovering());
        now += 20 * kMs;
        s.fill(now);
        for (int round = 0; round < 4; ++round) {
            s.cleanRound(now, 20);
        }
        const uint64_t after = s.window.window().bytes();
        if (c.halves) {
            EXPECT_GT(after, during);
            EXPECT_LE(after, during + 5 * kTransferPiece);
        } else {
            EXPECT_EQ(after, kTransferWindow);
        }
    }
}

TEST(SendWindow, AStallHalvesTheWindowOncePerEpisodeDownToAFloor) {
    Sender s;
    s.window.onAccepted(20 * kMs);
    s.fill(0);
    uint64_t expected = kInitialTransferWindow;
    for (int stall = 0; stall < 10; ++stall) {
        s.window.onRewind();
        s.window.onRewind();  // the same episode
        expected = std::max(expected / 2, kMinTransferWindow);
        EXPECT_EQ(s.window.window().bytes(), expected);
        // Everything sent is acknowledged: the episode ends.
        s.ack(s.sent, (stall + 1) * 1000 * kMs);
        s.sent = s.acknowledged + kTransferPiece;
        s.window.onSent(s.acknowledged, kTransferPiece, (stall + 1) * 1000 * kMs);
    }
    EXPECT_EQ(s.window.window().bytes(), kMinTransferWindow);
}

}  // namespace
}  // namespace ov

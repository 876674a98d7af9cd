// Loss recovery between two real engines over a hand-driven path with a fixed 10 ms each way:
// pieces reordered by a couple of places resend nothing, and a lost piece is resent after
// the receiver's duplicate acknowledgements, long before the 300 ms rewind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "transfer/transfer_engine.hpp"
#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

using test::Events;
using test::FakeClock;
using test::TempFolder;

constexpr int64_t kOneWayMs = 10;

struct PathCase {
    const char* what;
    size_t swapDistance;          // pieces i and i + d change places (0: in order)
    std::set<uint64_t> lostOnce;  // piece numbers whose first copy is lost
    size_t expectedResends;       // data packets beyond one per piece
};

// Runs one 400-piece file across; returns data packets sent per piece number and the time
// the file took, in ms.
struct PathRun {
    std::map<uint64_t, int> sends;
    int64_t tookMs = 0;
    bool arrived = false;
};

PathRun transfer(const PathCase& c) {
    FakeClock clock;
    TempFolder out, in;
    Events sending, receiving;
    // Datagrams on their way: due time (ms) and a sequence, so equal times keep their order.
    std::multimap<int64_t, std::pair<int, Packet>> wire;
    std::vector<Packet> batch;  // the sender's data of one pass, reordered before it leaves
    auto toWire = [&](int to, const Packet& p) {
        wire.emplace(clock.now / kMillisecond + kOneWayMs, std::make_pair(to, p));
    };
    PathRun run;
    std::set<uint64_t> lost;
    TransferEngine sender(
        [&](const Packet& p) {
            if (p.type == static_cast<uint8_t>(PacketType::TransferData)) {
                batch.push_back(p);
            } else {
                toWire(1, p);
            }
        },
        sending.callbacks(nullptr), clock.function(), 1);
    TransferEngine receiver([&](const Packet& p) { toWire(0, p); }, receiving.callbacks(&in),
                            clock.function(), 2);
    auto release = [&] {
        if (c.swapDistance > 0) {
            for (size_t i = 0; i + c.swapDistance < batch.size(); i += 2 * c.swapDistance) {
                for (size_t k = 0; k < c.swapDistance; ++k) {
                    std::swap(batch[i + k], batch[i + k + c.swapDistance]);
                }
            }
        }
        for (const Packet& p : batch) {
            const uint64_t piece = p.transferOffset / kTransferPiece;
            ++run.sends[piece];
            if (c.lostOnce.count(piece) && lost.insert(piece).second) {
                continue;
            }
            toWire(1, p);
        }
        batch.clear();
    };
    const std::string path = out.file("r.bin");
    test::writeAll(path, test::randomBytes(400 * kTransferPiece, 5));
    sender.sendFile(path);
    release();
    const int64_t start = clock.now;
    for (int ms = 0; ms < 10'000 && sending.sent.empty(); ++ms) {
        clock.advanceMs(1);
        while (!wire.empty() && wire.begin()->first <= clock.now / kMillisecond) {
            auto node = wire.extract(wire.begin());
            (node.mapped().first == 0 ? sender : receiver).handlePacket(node.mapped().second);
            release();
        }
        if (clock.now % kTransferServiceInterval == 0) {
            sender.service();
            receiver.service();
            release();
        }
    }
    run.tookMs = (clock.now - start) / kMillisecond;
    run.arrived =
        !receiving.received.empty() && test::readAll(receiving.received[0]) == test::readAll(path);
    return run;
}

TEST(TransferRecovery, ReorderingResendsNothingAndALostPieceIsResentWithoutTheRewind) {
    const PathCase cases[] = {
        {"in order", 0, {}, 0},
        {"neighbours swapped", 1, {}, 0},
        {"pairs two apart swapped", 2, {}, 0},
        {"one piece lost", 0, {100}, 1},
        {"one piece lost, pairs swapped", 2, {100}, 1},
        {"three pieces lost in one window", 0, {70, 90, 110}, 3},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PathRun run = transfer(c);
        ASSERT_TRUE(run.arrived);
        size_t resends = 0;
        for (const auto& [piece, count] : run.sends) {
            resends += static_cast<size_t>(count - 1);
        }
        EXPECT_EQ(run.sends.size(), 400u);
        EXPECT_EQ(resends, c.expectedResends);
        // Eight round trips of 20 ms carry the file from a 64 KiB start; a hole resent only by
        // the rewind would add 300 ms.
        EXPECT_LT(run.tookMs, kRewindAfter / kMillisecond);
    }
}

}  // namespace
}  // namespace ov

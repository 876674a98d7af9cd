#include "wire/frame_assembler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "wire/video_frame.hpp"

namespace ov {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kRtt = 10 * kMs;  // stall limit 60 ms, NACK spacing 15 ms

struct Fragment {
    VideoHeader header;
    Bytes payload;
};

Bytes framePayload(uint32_t id, size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(i * 7 + id * 13 + (i >> 9));
    return b;
}

// The fragments of one frame as the client decodes them, in sending order.
std::vector<Fragment> fragmentsOf(uint32_t id, bool keyframe, size_t size, int group = 8) {
    std::vector<Fragment> out;
    for (const IndexedPacket& p :
         fragmentFrame(id, 1, keyframe, group, 0, 0, 0, framePayload(id, size), 1100)) {
        Packet decoded = decodePacket(p.bytes);
        out.push_back({decoded.video, std::move(decoded.payload)});
    }
    return out;
}

class FrameAssemblerTest : public ::testing::Test {
  protected:
    // Adds every fragment of the frame whose index is not in `lost`.
    void send(uint32_t id, bool keyframe, size_t size, std::set<uint16_t> lost = {}) {
        for (const Fragment& f : fragmentsOf(id, keyframe, size))
            if (!lost.count(f.header.fragmentIndex))
                add(f);
    }
    void add(const Fragment& f) { collect(fa.add(f.header, f.payload, now)); }
    void addData(uint32_t id, bool keyframe, size_t size, uint16_t index) {
        for (const Fragment& f : fragmentsOf(id, keyframe, size))
            if (f.header.fragmentIndex == index)
                add(f);
    }
    TickResult tickAt(uint64_t t, uint64_t rtt = kRtt) {
        now = t;
        TickResult r = fa.tick(now, rtt);
        collect(r.frames);
        return r;
    }
    void collect(std::vector<AssembledFrame> frames) {
        for (AssembledFrame& f : frames) {
            EXPECT_EQ(f.payload, framePayload(f.header.frameId, f.payload.size()));
            delivered.push_back(f.header.frameId);
        }
    }
    // Starts delivery at keyframe `id`, so nextFrame becomes id + 1.
    void startAt(uint32_t id) {
        send(id, true, 3000);
        ASSERT_EQ(fa.nextFrame(), id + 1);
        delivered.clear();
    }

    FrameAssembler fa;
    uint64_t now = 1000 * kMs;
    std::vector<uint32_t> delivered;
};

TEST_F(FrameAssemblerTest, CompleteKeyframeIsDeliveredAtOnce) {
    const auto frags = fragmentsOf(0, true, 2300);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_THAT(fa.add(frags[i].header, frags[i].payload, now), IsEmpty());
    const auto out = fa.add(frags[2].header, frags[2].payload, now);  // before the parity
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, framePayload(0, 2300));
    EXPECT_EQ(out[0].completionTime, now);
    EXPECT_EQ(out[0].header, frags[0].header);
    EXPECT_THAT(fa.add(frags[3].header, frags[3].payload, now), IsEmpty());
    EXPECT_EQ(fa.repaired(), 0u);
    EXPECT_EQ(fa.slotCount(), 0u);  // the parity behind it belongs to a delivered frame
}

TEST_F(FrameAssemblerTest, LostFragmentIsRebuiltFromParity) {
    send(0, true, 2300, {2});
    EXPECT_THAT(delivered, ElementsAre(0));
    EXPECT_EQ(fa.repaired(), 1u);
}

TEST_F(FrameAssemblerTest, AnySingleLossPerGroupIsRepaired) {
    const size_t size = 20 * 1100 - 37;  // groups of 8, 8 and 4 with a short last fragment
    for (uint16_t a = 0; a < 8; ++a) {
        for (uint16_t c = 16; c < 20; ++c) {
            FrameAssembler fresh;
            fa = fresh;
            delivered.clear();
            send(0, true, size, {a, uint16_t(a + 8), c});
            EXPECT_THAT(delivered, ElementsAre(0)) << a << " " << c;
            EXPECT_EQ(fa.repaired(), 3u);
        }
    }
}

TEST_F(FrameAssemblerTest, RepairWorksWhicheverOrderFragmentsArrive) {
    auto frags = fragmentsOf(0, true, 2300);
    frags.erase(frags.begin() + 1);  // lose fragment 1
    std::reverse(frags.begin(), frags.end());
    for (const Fragment& f : frags)
        add(f);
    EXPECT_THAT(delivered, ElementsAre(0));
    EXPECT_EQ(fa.repaired(), 1u);
}

TEST_F(FrameAssemblerTest, TwoLossesInOneGroupAreNamedInOneNack) {
    send(0, true, 2300, {1, 2});
    EXPECT_THAT(delivered, IsEmpty());
    EXPECT_EQ(fa.repaired(), 0u);
    const TickResult r = tickAt(now + 7 * kMs);
    EXPECT_THAT(r.nacks, ElementsAre(NackEntry{0, {1, 2}}));
    EXPECT_EQ(fa.nacksRequested(), 1u);
}

TEST_F(FrameAssemblerTest, ResentFragmentCompletesTheFrame) {
    send(0, true, 2300, {1, 2});
    addData(0, true, 2300, 1);  // the resend of one; parity rebuilds the other
    EXPECT_THAT(delivered, ElementsAre(0));
    EXPECT_EQ(fa.repaired(), 1u);
}

TEST_F(FrameAssemblerTest, FirstNackWaitsForTheQuietPeriod) {
    startAt(0);
    send(1, false, 5000, {0, 1});
    const uint64_t arrival = now;
    EXPECT_THAT(tickAt(arrival + kNackQuietPeriod).nacks, IsEmpty());
    EXPECT_THAT(tickAt(arrival + kNackQuietPeriod + 1).nacks, ElementsAre(NackEntry{1, {0, 1}}));
}

TEST_F(FrameAssemblerTest, NewerFrameSeenSkipsTheQuietPeriod) {
    startAt(0);
    send(1, false, 5000, {3, 4});
    addData(2, false, 100, 0);
    EXPECT_THAT(tickAt(now).nacks, ElementsAre(NackEntry{1, {3, 4}}));
}

TEST_F(FrameAssemblerTest, NacksAreSpacedAndLimited) {
    startAt(0);
    send(1, false, 5000, {0, 1});
    addData(2, false, 100, 0);
    const uint64_t first = now + kMs;
    EXPECT_EQ(tickAt(first).nacks.size(), 1u);
    EXPECT_THAT(tickAt(first + 15 * kMs - 1).nacks, IsEmpty());  // spacing 15 ms at RTT 10 ms
    for (int i = 1; i < kMaxNacks; ++i)
        EXPECT_EQ(tickAt(first + 15 * kMs * i).nacks.size(), 1u) << i;
    EXPECT_THAT(tickAt(first + 15 * kMs * kMaxNacks).nacks, IsEmpty());
    EXPECT_EQ(fa.nacksRequested(), uint32_t(kMaxNacks));
}

// NACKs from the arrivals, asked after every fragment. A 5,000-byte frame in groups of 8 is
// data 0-4, then their parity (sending positions 0-5); with no parity, 4,400 bytes are data 0-3.
class ArrivalNackTest : public FrameAssemblerTest {
  protected:
    std::vector<NackEntry> arrive(const Fragment& f) {
        add(f);
        return fa.nackLost(now, rtt);
    }
    std::vector<NackEntry> at(uint64_t t) {
        now = t;
        return fa.nackLost(now, rtt);
    }
    uint64_t rtt = kMs;  // quick retry 2 ms, tick's NACKs 8 ms apart
};

TEST_F(ArrivalNackTest, GapIsAskedForOnceItsGroupsParityHasCome) {
    startAt(0);
    const auto f = fragmentsOf(1, false, 5000);
    for (size_t i : {0, 3, 4})
        EXPECT_THAT(arrive(f[i]), IsEmpty()) << i;  // the parity could still rebuild one
    EXPECT_THAT(arrive(f[5]), ElementsAre(NackEntry{1, {1, 2}}));
    EXPECT_THAT(at(now), IsEmpty());
    EXPECT_EQ(fa.nacksRequested(), 1u);
    now += rtt;
    arrive(f[1]);  // the resend; the parity rebuilds 2
    EXPECT_THAT(delivered, ElementsAre(1));

    // One loss the parity rebuilds is never asked for.
    const auto g = fragmentsOf(2, false, 5000);
    for (size_t i : {0, 1, 3, 4, 5})
        EXPECT_THAT(arrive(g[i]), IsEmpty()) << i;
    EXPECT_THAT(at(now + 20 * kMs), IsEmpty());
    EXPECT_EQ(fa.repaired(), 2u);
}

TEST_F(ArrivalNackTest, ReorderingSeenIsLearnedAndNotAskedForAgain) {
    startAt(0);
    EXPECT_EQ(fa.reorderWindow(), 0u);
    // Fragment 1 comes after 2; before the parity nothing is asked for, so it is seen late.
    const auto a = fragmentsOf(1, false, 5000);
    for (size_t i : {0, 2, 1, 3, 4, 5})
        EXPECT_THAT(arrive(a[i]), IsEmpty()) << i;
    EXPECT_EQ(fa.reorderWindow(), 1u);

    // Without parity the window alone keeps it from being asked for.
    const auto b = fragmentsOf(2, false, 4400, 0);
    for (size_t i : {0, 2, 1, 3})
        EXPECT_THAT(arrive(b[i]), IsEmpty()) << i;
    EXPECT_THAT(delivered, ElementsAre(1, 2));

    // A real loss is asked for as soon as more than the window has come after it.
    const auto c = fragmentsOf(3, false, 4400, 0);
    EXPECT_THAT(arrive(c[0]), IsEmpty());
    EXPECT_THAT(arrive(c[2]), IsEmpty());
    EXPECT_THAT(arrive(c[3]), ElementsAre(NackEntry{3, {1}}));
}

TEST_F(ArrivalNackTest, LaterFramesShowALostTailBeyondTheWindow) {
    startAt(0);
    const auto a = fragmentsOf(1, false, 4400, 0);
    for (size_t i : {0, 1})
        EXPECT_THAT(arrive(a[i]), IsEmpty());
    const auto b = fragmentsOf(2, false, 4400, 0);
    EXPECT_THAT(arrive(b[0]), ElementsAre(NackEntry{1, {2, 3}}));
}

TEST_F(ArrivalNackTest, UnansweredRequestGoesOnceMoreAfterTheQuickRetry) {
    startAt(0);
    const auto f = fragmentsOf(1, false, 5000);
    for (size_t i : {0, 3, 4, 5})
        arrive(f[i]);
    const uint64_t t0 = now;
    ASSERT_EQ(fa.nacksRequested(), 1u);
    EXPECT_THAT(at(t0 + quickRetry(rtt) - 1), IsEmpty());
    EXPECT_THAT(at(t0 + quickRetry(rtt)), ElementsAre(NackEntry{1, {1, 2}}));
    EXPECT_THAT(at(t0 + quickRetry(rtt) + 7 * kMs), IsEmpty());  // once only
    // Later rounds are the tick's, nackSpacing apart.
    EXPECT_THAT(tickAt(t0 + quickRetry(rtt) + nackSpacing(rtt) - 1, rtt).nacks, IsEmpty());
    EXPECT_THAT(tickAt(t0 + quickRetry(rtt) + nackSpacing(rtt), rtt).nacks,
                ElementsAre(NackEntry{1, {1, 2}}));
    EXPECT_EQ(fa.nacksRequested(), 3u);
    now += rtt;
    arrive(f[1]);  // the resend; the parity rebuilds 2
    EXPECT_THAT(delivered, ElementsAre(1));

    // An answered request is not repeated.
    const auto g = fragmentsOf(2, false, 5000);
    for (size_t i : {0, 3, 4, 5})
        arrive(g[i]);
    now += kMs;
    arrive(g[1]);
    EXPECT_THAT(delivered, ElementsAre(1, 2));
    EXPECT_THAT(at(now + 10 * kMs), IsEmpty());
    EXPECT_EQ(fa.nacksRequested(), 4u);
}

TEST_F(ArrivalNackTest, ResendPassingAMissingOneAsksForItAgainAtOnce) {
    startAt(0);
    const auto a = fragmentsOf(1, false, 4400, 0);
    arrive(a[0]);
    EXPECT_THAT(arrive(a[3]), ElementsAre(NackEntry{1, {1, 2}}));
    now += rtt;
    EXPECT_THAT(arrive(a[2]), ElementsAre(NackEntry{1, {1}}));  // the resend of 1 was lost
    now += rtt;
    EXPECT_THAT(arrive(a[1]), IsEmpty());
    EXPECT_THAT(delivered, ElementsAre(1));
}

TEST_F(ArrivalNackTest, LostTailWaitsAsLongAsTheGapsBetweenFragmentsExplain) {
    startAt(0);
    const auto f = fragmentsOf(1, false, 5000);
    for (size_t i : {0, 1, 2}) {  // 3, 4 and the parity are lost
        now += kMs / 2;
        EXPECT_THAT(arrive(f[i]), IsEmpty());
    }
    const uint64_t quiet = kTailQuietGaps * kMs / 2;  // 2 ms for gaps of 0.5 ms
    const uint64_t last = now;
    EXPECT_THAT(at(last + quiet), IsEmpty());
    EXPECT_THAT(at(last + quiet + 1), ElementsAre(NackEntry{1, {3, 4}}));
}

TEST_F(FrameAssemblerTest, NackListsAtMost400Indices) {
    startAt(0);
    const auto frags = fragmentsOf(1, false, 500 * 1100);
    add(frags.back());  // only the last parity arrives
    const TickResult r = tickAt(now + 7 * kMs);
    ASSERT_EQ(r.nacks.size(), 1u);
    ASSERT_EQ(r.nacks[0].missing.size(), kMaxNackEntryIndices);
    EXPECT_EQ(r.nacks[0].missing.front(), 0);
    EXPECT_EQ(r.nacks[0].missing.back(), 399);
}

TEST_F(FrameAssemblerTest, WhollyMissingFramesAreAskedForWithEmptyLists) {
    startAt(0);
    send(3, false, 100);  // 1 and 2 never arrive
    const TickResult r = tickAt(now + kMs);
    EXPECT_THAT(r.nacks, ElementsAre(NackEntry{1, {}}, NackEntry{2, {}}));
    EXPECT_EQ(fa.missingCount(), 2u);
    send(1, false, 100);
    EXPECT_EQ(fa.missingCount(), 1u);
    EXPECT_THAT(delivered, ElementsAre(1));
}

TEST_F(FrameAssemblerTest, MissingFrameSearchLooks120FramesAhead) {
    startAt(0);
    addData(500, false, 100, 0);
    const TickResult r = tickAt(now + kMs);
    ASSERT_EQ(r.nacks.size(), kMissingSearch);
    EXPECT_EQ(r.nacks.front().frameId, 1u);
    EXPECT_EQ(r.nacks.back().frameId, 120u);
}

TEST_F(FrameAssemblerTest, CompleteFramesWaitForTheFrameBefore) {
    startAt(0);
    send(2, false, 3000);
    send(3, false, 3000);
    EXPECT_THAT(delivered, IsEmpty());
    send(1, false, 3000);
    EXPECT_THAT(delivered, ElementsAre(1, 2, 3));
}

TEST_F(FrameAssemblerTest, Keyframe9OvertakesNonKeyframes5To7) {
    send(5, false, 3000);
    send(6, false, 3000);
    send(7, false, 3000);
    EXPECT_THAT(delivered, IsEmpty());
    EXPECT_FALSE(fa.started());
    send(9, true, 3000);
    EXPECT_THAT(delivered, ElementsAre(9));
    EXPECT_EQ(fa.framesDropped(), 0u);  // 5-7 were complete: discarded, not counted
    EXPECT_EQ(fa.slotCount(), 0u);
    send(10, false, 3000);
    EXPECT_THAT(delivered, ElementsAre(9, 10));
}

TEST_F(FrameAssemblerTest, NewerKeyframeOvertakesIncompleteFrames) {
    startAt(0);
    send(1, false, 5000, {0, 1});
    send(2, false, 3000);
    send(4, true, 3000);  // 3 never arrives
    EXPECT_THAT(delivered, ElementsAre(4));
    EXPECT_EQ(fa.framesDropped(), 1u);  // only the incomplete 1 counts
    EXPECT_EQ(fa.missingCount(), 0u);
}

TEST_F(FrameAssemblerTest, Frame8IsRefusedWhenNextFrameIs10) {
    startAt(9);
    addData(8, false, 100, 0);
    EXPECT_EQ(fa.slotCount(), 0u);
    EXPECT_THAT(tickAt(now + 100 * kMs).nacks, IsEmpty());
}

TEST_F(FrameAssemblerTest, StallAtNextFrame10EndsInGiveUpAndKeyframeRequest) {
    startAt(9);
    send(10, false, 5000, {0, 1});
    send(11, false, 3000);
    const uint64_t t0 = now + kMs;
    const TickResult armed = tickAt(t0);
    EXPECT_FALSE(armed.keyframeRequest);
    EXPECT_FALSE(tickAt(t0 + 60 * kMs).keyframeRequest);  // stall limit 60 ms at RTT 10 ms
    EXPECT_THAT(delivered, IsEmpty());
    EXPECT_EQ(fa.giveUps(), 0u);

    const TickResult gaveUp = tickAt(t0 + 60 * kMs + 1);
    EXPECT_TRUE(gaveUp.keyframeRequest);
    EXPECT_EQ(fa.giveUps(), 1u);
    EXPECT_EQ(fa.framesDropped(), 1u);  // 10 was incomplete; 11 was complete
    EXPECT_EQ(fa.slotCount(), 0u);
    EXPECT_FALSE(fa.started());

    addData(9, true, 3000, 0);
    EXPECT_EQ(fa.slotCount(), 0u);  // at or below lastDelivered 9: refused
    send(12, false, 3000);
    EXPECT_THAT(delivered, IsEmpty());
    send(13, true, 3000);
    EXPECT_THAT(delivered, ElementsAre(13));
}

TEST_F(FrameAssemblerTest, GiveUpKeepsKeyframeSlotsAndAsksForNoKeyframe) {
    startAt(9);
    send(10, false, 5000, {0, 1});
    send(12, true, 5000, {0, 1});
    tickAt(now + kMs);
    const TickResult gaveUp = tickAt(now + 61 * kMs);
    EXPECT_EQ(fa.giveUps(), 1u);
    EXPECT_FALSE(gaveUp.keyframeRequest);
    EXPECT_EQ(fa.slotCount(), 1u);
    addData(12, true, 5000, 0);
    EXPECT_THAT(delivered, ElementsAre(12));
}

TEST_F(FrameAssemblerTest, StallLimitAndNackSpacingFollowRtt) {
    struct Case {
        uint64_t rtt, stall, spacing;
    };
    const Case cases[] = {
        {0, 60 * kMs, 8 * kMs},
        {10 * kMs, 60 * kMs, 15 * kMs},
        {50 * kMs, 180 * kMs, 75 * kMs},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stallLimit(c.rtt), c.stall) << c.rtt;
        EXPECT_EQ(nackSpacing(c.rtt), c.spacing) << c.rtt;
    }
}

TEST_F(FrameAssemblerTest, AtRtt50TheStallLasts180MsAndNacksCome75MsApart) {
    const uint64_t rtt = 50 * kMs;
    startAt(9);
    send(10, false, 5000, {0, 1});
    send(11, false, 3000);
    const uint64_t t0 = now + kMs;
    EXPECT_EQ(tickAt(t0, rtt).nacks.size(), 1u);
    EXPECT_THAT(tickAt(t0 + 75 * kMs - 1, rtt).nacks, IsEmpty());
    EXPECT_EQ(tickAt(t0 + 75 * kMs, rtt).nacks.size(), 1u);
    tickAt(t0 + 180 * kMs, rtt);
    EXPECT_EQ(fa.giveUps(), 0u);
    tickAt(t0 + 180 * kMs + 1, rtt);
    EXPECT_EQ(fa.giveUps(), 1u);
}

TEST_F(FrameAssemblerTest, NothingIsAskedBeforeTheFirstFragment) {
    const TickResult r = tickAt(now);
    EXPECT_FALSE(r.keyframeRequest);
    EXPECT_THAT(r.nacks, IsEmpty());
}

TEST_F(FrameAssemblerTest, WaitingForAKeyframeAsksOnlyForKeyframeSlots) {
    send(3, false, 5000, {0, 1});
    send(4, true, 5000, {0, 1});
    const TickResult r = tickAt(now + 7 * kMs);
    EXPECT_THAT(r.nacks, ElementsAre(NackEntry{4, {0, 1}}));
    EXPECT_FALSE(r.keyframeRequest);
    EXPECT_EQ(fa.slotCount(), 1u);  // the delta frame is cleared while a keyframe has hope
}

TEST_F(FrameAssemblerTest, HopelessKeyframeSlotIsClearedWithAKeyframeRequest) {
    send(4, true, 5000, {0, 1});
    const uint64_t t = now;
    for (int i = 1; i < kMaxNacks; ++i) {
        const TickResult r = tickAt(t + 20 * kMs * i);
        EXPECT_EQ(r.nacks.size(), 1u);
        EXPECT_FALSE(r.keyframeRequest);
    }
    // The last NACK is used up and the slot is older than the stall limit: no hope is left.
    const TickResult last = tickAt(t + 20 * kMs * kMaxNacks);
    EXPECT_EQ(last.nacks.size(), 1u);
    EXPECT_TRUE(last.keyframeRequest);
    EXPECT_EQ(fa.slotCount(), 0u);
    EXPECT_TRUE(tickAt(now + 4 * kMs).keyframeRequest);  // and so on, every tick
}

TEST_F(FrameAssemblerTest, KeyframeSlotKeepsHopeWhileFragmentsStillArrive) {
    send(4, true, 5000, {0, 1});
    const uint64_t t = now;
    for (uint64_t at : {7, 22, 37, 52})  // NACKs 15 ms apart use up all four
        EXPECT_EQ(tickAt(t + at * kMs).nacks.size(), 1u);
    now = t + 55 * kMs;
    addData(4, true, 5000, 2);  // a duplicate, but it shows the frame is still coming
    EXPECT_FALSE(tickAt(t + 114 * kMs).keyframeRequest);
    EXPECT_EQ(fa.slotCount(), 1u);
    EXPECT_TRUE(tickAt(t + 115 * kMs).keyframeRequest);  // 60 ms since it was last heard of
}

TEST_F(FrameAssemblerTest, ContradictingCountAndDuplicatesAreIgnored) {
    startAt(0);
    auto frags = fragmentsOf(1, false, 2300);
    Fragment liar = frags[1];
    liar.header.fragmentCount = 2;
    liar.payload.assign(1100, 0xEE);
    add(liar);      // creates the slot with 2 cells
    add(frags[0]);  // count 3: ignored
    EXPECT_THAT(delivered, IsEmpty());

    FrameAssembler fresh;
    fa = fresh;
    startAt(0);
    add(frags[0]);
    Fragment dup = frags[0];
    dup.payload.assign(1100, 0xEE);
    add(dup);  // a second copy of a stored fragment changes nothing
    add(frags[1]);
    add(frags[2]);
    EXPECT_THAT(delivered, ElementsAre(1));  // collect() checks the bytes
}

TEST_F(FrameAssemblerTest, LaterParityCopyReplacesEarlierOne) {
    startAt(0);
    auto frags = fragmentsOf(1, false, 2300);
    Fragment badParity = frags[3];
    badParity.payload.assign(1102, 0x5A);
    add(frags[0]);
    add(badParity);
    add(frags[3]);  // the good copy replaces it before the loss can be repaired
    add(frags[1]);
    EXPECT_THAT(delivered, ElementsAre(1));
    EXPECT_EQ(fa.repaired(), 1u);
}

TEST_F(FrameAssemblerTest, ParityWithImpossibleLengthIsIgnored) {
    startAt(0);
    auto frags = fragmentsOf(1, false, 2300);
    Fragment bad = frags[3];
    bad.payload = {0xFF, 0xFF, 1, 2, 3};  // rebuilt length far above 3 bytes
    add(frags[0]);
    add(frags[1]);
    add(bad);
    EXPECT_EQ(fa.repaired(), 0u);
    add(frags[2]);
    EXPECT_THAT(delivered, ElementsAre(1));
}

TEST_F(FrameAssemblerTest, FragmentsOfUnevenSizesAreJoinedInIndexOrder) {
    const Bytes parts[] = {{1, 2, 3, 4, 5}, {6, 7}, {8, 9, 10, 11, 12, 13, 14}, {}};
    const Bytes joined = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const uint16_t orders[][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
    for (const auto& order : orders) {
        FrameAssembler fresh;
        std::vector<AssembledFrame> out;
        for (uint16_t i : order) {
            const VideoHeader h{7, i, 4, 1, true, 0};
            for (AssembledFrame& f : fresh.add(h, parts[i], now))
                out.push_back(std::move(f));
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].payload, joined);
    }
}

TEST_F(FrameAssemblerTest, FragmentFarAheadOfTheOthersIsStoredWithoutARunOfZeros) {
    startAt(0);
    auto frags = fragmentsOf(1, false, 200 * 1100);
    std::swap(frags[1], frags[frags.size() - 2]);  // the last data fragment comes second
    for (const Fragment& f : frags)
        add(f);
    EXPECT_THAT(delivered, ElementsAre(1));

    VideoHeader h{2, 0, 50001, 1, false, 0};
    const Bytes piece(1100, 0x11);
    fa.add(h, piece, now);
    h.fragmentIndex = 50000;  // 55 MB into the frame
    fa.add(h, piece, now);
    EXPECT_LT(fa.bufferedBytes(), size_t(8) << 20);
}

TEST_F(FrameAssemblerTest, FramesWithoutParityNeedEveryFragment) {
    startAt(0);
    auto frags = fragmentsOf(1, false, 3000, 0);
    ASSERT_EQ(frags.size(), 3u);
    add(frags[0]);
    add(frags[2]);
    Fragment stray = frags[1];
    stray.header.fragmentIndex = 3;  // a parity index without parity is ignored
    add(stray);
    EXPECT_THAT(delivered, IsEmpty());
    add(frags[1]);
    EXPECT_THAT(delivered, ElementsAre(1));
}

TEST_F(FrameAssemblerTest, DeliveryCarriesOnAcrossTheIdWrap) {
    startAt(UINT32_MAX - 1);
    send(UINT32_MAX, false, 3000);
    send(0, false, 3000);
    EXPECT_THAT(delivered, ElementsAre(UINT32_MAX, 0u));
}

TEST_F(FrameAssemblerTest, GiveUpRightAfterTheIdWrapStillAcceptsTheNextKeyframe) {
    startAt(UINT32_MAX);  // nextFrame wraps to 0
    send(0, false, 5000, {0, 1});
    send(1, false, 3000);
    tickAt(now + kMs);
    tickAt(now + 61 * kMs);
    EXPECT_EQ(fa.giveUps(), 1u);
    send(5, true, 3000);  // "up to 2^32 - 1 delivered" would refuse every frame from now on
    EXPECT_THAT(delivered, ElementsAre(5u));
}

TEST_F(FrameAssemblerTest, FramesFarAheadCannotGrowTheTableWithoutBound) {
    startAt(0);
    const Bytes junk(1100, 0xAB);
    for (uint16_t count : {uint16_t(2), uint16_t(65535)}) {
        VideoHeader h{0, 0, count, 1, false, 8};
        for (uint32_t i = 0; i < 1000; ++i) {
            h.frameId = 1'000'000 + i * 7919;
            fa.add(h, junk, now);
            ASSERT_LE(fa.slotCount(), kMaxSlots);
            ASSERT_LE(fa.bufferedBytes(), kMaxBufferedBytes);
        }
        if (count == 2) {
            EXPECT_EQ(fa.slotCount(), kMaxSlots);
        }
    }
    // The frames delivery needs next still find room, ahead of the far ones.
    send(1, false, 30000);
    send(2, false, 30000);
    EXPECT_THAT(delivered, ElementsAre(1, 2));
}

TEST_F(FrameAssemblerTest, HugeFragmentsStayWithinTheByteBudget) {
    startAt(0);
    VideoHeader h{1, 0, 65535, 1, false, 0};
    const Bytes big(65000, 0xCD);
    for (uint32_t i = 0; i < 1500; ++i) {  // 97 MB offered
        h.frameId = 1 + i % 5;
        h.fragmentIndex = uint16_t(i);
        fa.add(h, big, now);
        ASSERT_LE(fa.bufferedBytes(), kMaxBufferedBytes);
    }
    tickAt(now + 61 * kMs);
    tickAt(now + 200 * kMs);  // the stall ends in a give-up that frees it all
    EXPECT_EQ(fa.slotCount(), 0u);
    EXPECT_EQ(fa.bufferedBytes(), 0u);
}

}  // namespace
}  // namespace ov

#pragma once
// The client's frame assembler: collects the fragments of each frame, repairs one loss per
// parity group, asks again for what is missing, gives up on stalls and hands out complete
// frames in frame order, always starting from a keyframe.
//
// Loop thread only (no locking). Every time is passed in: 64-bit nanoseconds of the steady clock.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "wire/byte_codec.hpp"
#include "wire/packet.hpp"

namespace ov {

// Requests per frame, or per wholly missing frame.
constexpr int32_t kMaxNacks = 4;
// A slot's first NACK waits this long after its latest fragment, so that a burst can finish.
constexpr uint64_t kNackQuietPeriod = 6'000'000;
// Stall limit max(3 RTT + 30 ms, 60 ms) and NACK spacing max(1.5 RTT, 8 ms).
constexpr uint64_t kStallLimitBase = 30'000'000;
constexpr uint64_t kMinStallLimit = 60'000'000;
constexpr uint64_t kMinNackSpacing = 8'000'000;
// A loss the arrivals cannot show (the frame's tail) is asked for once no fragment of the
// frame has come for this many of the longest gaps seen between its fragments, within
// [kMinTailQuiet, kNackQuietPeriod].
constexpr uint64_t kTailQuietGaps = 4;
constexpr uint64_t kMinTailQuiet = 1'000'000;
// After a request from the arrivals, what is still missing is asked again once, this long
// after it: max(1.5 RTT, 2 ms).
constexpr uint64_t kMinQuickRetry = 2'000'000;
// Reordering and gaps are remembered over the last one to two of these many arrivals.
constexpr uint32_t kArrivalEpoch = 512;
// So that a Nack always fits one datagram.
constexpr size_t kMaxNackEntryIndices = kMaxNackIndices;
// Wholly missing frames are looked for this far ahead of the next frame to deliver.
constexpr uint32_t kMissingSearch = 120;

// Bounds on what hostile fragments can make the assembler hold. A real stream stays far below
// them: it holds the frames of about one stall limit, and its largest possible frame is 32,767
// fragments of 1,100 bytes (34.4 MiB). At either bound the frames with the highest IDs make
// room for lower ones, which delivery needs first; a fragment above all held frames is dropped.
constexpr size_t kMaxSlots = 256;
constexpr size_t kMaxBufferedBytes = size_t(64) << 20;

struct AssembledFrame {
    VideoHeader header;  // of the first fragment received for the frame
    Bytes payload;       // the frame payload (parseFrame reads it)
    uint64_t completionTime = 0;
};

// An empty missing list asks for the whole frame.
struct NackEntry {
    uint32_t frameId = 0;
    std::vector<uint16_t> missing;  // data-fragment indices, ascending, at most 400
    bool operator==(const NackEntry&) const = default;
};

struct TickResult {
    std::vector<AssembledFrame> frames;
    std::vector<NackEntry> nacks;
    bool keyframeRequest = false;
};

// How long delivery may wait for the next frame, and how far apart NACKs of one frame go.
constexpr uint64_t stallLimit(uint64_t rtt) {
    const uint64_t cap = (UINT64_MAX - kStallLimitBase) / 3;
    const uint64_t s = rtt > cap ? UINT64_MAX : 3 * rtt + kStallLimitBase;
    return s > kMinStallLimit ? s : kMinStallLimit;
}
constexpr uint64_t nackSpacing(uint64_t rtt) {
    const uint64_t q = rtt > UINT64_MAX / 3 * 2 ? UINT64_MAX : rtt + rtt / 2;
    return q > kMinNackSpacing ? q : kMinNackSpacing;
}
constexpr uint64_t quickRetry(uint64_t rtt) {
    const uint64_t q = rtt > UINT64_MAX / 3 * 2 ? UINT64_MAX : rtt + rtt / 2;
    return q > kMinQuickRetry ? q : kMinQuickRetry;
}

class FrameAssembler {
  public:
    explicit FrameAssembler(int32_t maxNacks = kMaxNacks) : maxNacks_(maxNacks) {}

    // One decoded VideoFragment; returns the frames that became deliverable, in frame order.
    std::vector<AssembledFrame> add(const VideoHeader& header, std::span<const uint8_t> payload,
                                    uint64_t now);

    // The periodic service: deliverable frames, NACKs due by time, keyframe wanted.
    TickResult tick(uint64_t now, uint64_t rtt);

    // NACKs for what the arrivals show lost, to be asked after every add and tick: a data
    // fragment counts as lost once more fragments sent after it (and after its group's parity,
    // which could still rebuild it) have come than the reordering seen lately, or once the
    // frame has been quiet for longer than its gaps explain. What it asked goes once more
    // after quickRetry(rtt) if still missing, and at once when the resends, which come in
    // index order, pass a missing one by more than the window; these repeats use none of the
    // maxNacks rounds, which stay tick's.
    std::vector<NackEntry> nackLost(uint64_t now, uint64_t rtt);

    // Counters for the statistics; they only grow.
    uint32_t repaired() const { return repaired_; }
    uint32_t nacksRequested() const { return nacksRequested_; }
    uint32_t framesDropped() const { return framesDropped_; }
    uint32_t giveUps() const { return giveUps_; }
    int32_t maxNacks() const { return maxNacks_; }

    // Observers for tests and diagnostics.
    bool started() const { return started_; }
    uint32_t nextFrame() const { return nextFrame_; }
    size_t slotCount() const { return slots_.size(); }
    size_t missingCount() const { return missing_.size(); }
    size_t bufferedBytes() const { return buffered_; }
    // The largest reordering seen lately, in fragments sent after the late one.
    uint32_t reorderWindow() const { return reorder_.value(); }

  private:
    // Where one stored payload lies in its slot's arena.
    struct Cell {
        static constexpr uint32_t kAbsent = UINT32_MAX;
        uint32_t offset = kAbsent;
        uint32_t length = 0;
    };
    struct Group {
        Cell parity;          // the latest parity copy, in the slot's parity arena
        uint8_t present = 0;  // data fragments of the group stored so far (g <= 255)
    };
    struct Slot {
        VideoHeader header;
        uint32_t count = 0;   // data fragments of the frame
        uint32_t groups = 0;  // parity groups of the frame
        // One per data fragment and per group, reserved for the whole frame but filled only as
        // far as fragments have come: a fragment claiming 65,535 siblings takes no time to set up.
        std::vector<Cell> cells;
        std::vector<Group> group;
        // Data fragments. While `placed`, fragment i sits at i * unit, so the arena becomes the
        // frame itself, whatever the order of arrival; a fragment of another size ends that and
        // is appended, and completion then joins the cells.
        Bytes data;
        Bytes parity;  // parity payloads, appended as they arrive
        uint32_t present = 0;
        uint32_t unit = 0;  // size of every data fragment but the last
        bool haveUnit = false;
        bool placed = true;
        uint64_t firstArrival = 0;
        uint64_t latestArrival = 0;
        uint64_t lastNack = 0;
        int32_t nackCount = 0;
        // Arrival order: the latest sending position come so far (-1: none yet) and the
        // assembler's arrival count at the slot's latest fragment.
        int64_t highestPosition = -1;
        uint64_t arrivalsAtLatest = 0;
        uint32_t askedIndex = 0;  // data fragments below it have been asked for
        bool quickAsked = false;  // a request went that the quick retry may repeat
        bool quickRetried = false;
        int32_t highestResend = -1;  // the highest data index resent since the latest request
        bool complete = false;
        Bytes payload;
        uint64_t completionTime = 0;
        size_t charge = 0;  // bytes counted against kMaxBufferedBytes

        bool stored(size_t index) const {
            return index < cells.size() && cells[index].offset != Cell::kAbsent;
        }
        uint8_t presentIn(size_t k) const { return k < group.size() ? group[k].present : 0; }
    };
    // The largest value seen over the current and the previous kArrivalEpoch samples.
    template <typename T>
    struct RecentMax {
        T current = 0, previous = 0;
        uint32_t samples = 0;
        void observe(T v) {
            current = v > current ? v : current;
            if (++samples == kArrivalEpoch) {
                previous = current;
                current = 0;
                samples = 0;
            }
        }
        T value() const { return current > previous ? current : previous; }
    };
    struct Missing {
        uint64_t firstNoticed = 0;
        uint64_t lastNack = 0;
        int32_t nackCount = 0;
    };
    using Slots = std::map<uint32_t, Slot>;
    static constexpr size_t kSlotSize = sizeof(Slot) + 64;  // with its map node, when empty

    Slot* createSlot(const VideoHeader& h, uint64_t now);
    bool makeRoom(size_t bytes, uint32_t forId);
    void recharge(Slot& s);
    bool reserve(Slot& s, uint32_t id, Bytes& arena, size_t need, size_t guess);
    bool storeData(Slot& s, uint32_t id, size_t index, std::span<const uint8_t> d);
    bool storeParity(Slot& s, uint32_t id, size_t group, std::span<const uint8_t> d);
    void repairGroup(Slot& s, uint32_t id, size_t group);
    void complete(Slot& s, uint32_t id, uint64_t now);
    Slots::iterator eraseSlot(Slots::iterator it, bool countDropped);
    void deliver(std::vector<AssembledFrame>& out);
    void nackSlots(uint64_t now, uint64_t spacing, std::vector<NackEntry>& out);
    void noteArrival(Slot& s, uint32_t id, size_t index, uint64_t previousArrival, uint64_t now);
    void nackMissingFrames(uint64_t now, uint64_t spacing, std::vector<NackEntry>& out);
    void giveUp(TickResult& r);

    int32_t maxNacks_;
    uint32_t repaired_ = 0;
    uint32_t nacksRequested_ = 0;
    uint32_t framesDropped_ = 0;
    uint32_t giveUps_ = 0;

    Slots slots_;
    std::map<uint32_t, Missing> missing_;
    uint32_t nextFrame_ = 0;
    bool started_ = false;
    uint32_t lastDelivered_ = 0;
    bool haveLastDelivered_ = false;
    uint32_t highestSeen_ = 0;
    bool haveHighest_ = false;
    uint64_t arrivals_ = 0;  // fragments stored, resends excepted
    RecentMax<uint32_t> reorder_;
    RecentMax<uint64_t> gap_;  // between fragments of one frame
    uint64_t stallSince_ = 0;
    bool stallArmed_ = false;
    // A keyframe completed since the last delivery pass; the pass consumes it, so no complete
    // keyframe ever waits in the table and the newest one need not be searched for.
    std::optional<uint32_t> newestKeyframe_;
    size_t buffered_ = 0;
    Bytes scratch_;  // where a lost fragment is rebuilt; kept to spare an allocation per repair
};

}  // namespace ov

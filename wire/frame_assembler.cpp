#include "wire/frame_assembler.hpp"

#include <algorithm>
#include <cstring>

#include "wire/xor_parity.hpp"

namespace ov {

namespace {

constexpr size_t kMaxInitialReserve = 4 << 20;  // first guess at an arena's size, at most
constexpr size_t kMaxPlacementGap = 64 << 10;   // zeros a fragment may put before itself

// Time since `then`; a clock that seems to run backwards counts as no time at all.
uint64_t elapsed(uint64_t now, uint64_t then) {
    return now > then ? now - then : 0;
}

size_t groupCount(size_t count, size_t g) {
    return g ? (count + g - 1) / g : 0;
}

// Where fragment `index` goes out among the frame's fragments: the data in order, each
// group's parity right after its last member.
int64_t sendPosition(size_t count, size_t g, size_t index) {
    if (g == 0)
        return int64_t(index);
    if (index < count)
        return int64_t(index + index / g);
    const size_t k = index - count;
    return int64_t(std::min((k + 1) * g, count) + k);
}

}  // namespace

std::vector<AssembledFrame> FrameAssembler::add(const VideoHeader& h, std::span<const uint8_t> d,
                                                uint64_t now) {
    std::vector<AssembledFrame> out;
    const uint32_t id = h.frameId;
    if (started_ ? id < nextFrame_ : haveLastDelivered_ && id <= lastDelivered_)
        return out;
    if (h.fragmentCount == 0)
        return out;  // the decoder never yields it; a frame of no fragments cannot complete

    auto it = slots_.find(id);
    Slot* s = it != slots_.end() ? &it->second : createSlot(h, now);
    if (!s)
        return out;  // table full of older frames: refused like an old fragment

    if (!haveHighest_ || id > highestSeen_) {
        highestSeen_ = id;
        haveHighest_ = true;
    }
    if (!missing_.empty())
        missing_.erase(id);
    if (s->complete || h.fragmentCount != s->count)
        return out;

    const uint64_t previousArrival = s->latestArrival;
    s->latestArrival = now;
    const size_t count = s->count;
    const size_t g = s->header.fecGroup;
    if (h.fragmentIndex < count) {
        if (s->stored(h.fragmentIndex))
            return out;  // duplicate
        if (!storeData(*s, id, h.fragmentIndex, d))
            return out;  // no room left
        noteArrival(*s, id, h.fragmentIndex, previousArrival, now);
        if (g > 0 && s->present < count)
            repairGroup(*s, id, h.fragmentIndex / g);
    } else {
        const size_t group = h.fragmentIndex - count;
        if (g == 0 || group >= s->groups)
            return out;
        noteArrival(*s, id, h.fragmentIndex, previousArrival, now);
        const size_t members = std::min(g, count - group * g);
        if (s->presentIn(group) == members)
            return out;  // nothing of the group is missing, nor can be any more
        if (!storeParity(*s, id, group, d))
            return out;
        repairGroup(*s, id, group);
    }
    if (s->present == count) {
        complete(*s, id, now);
        deliver(out);
    }
    return out;
}

// Learns the reordering and the gaps of the stream from a fragment that was not asked for:
// how many fragments sent after it came first, within its frame by sending position and from
// later frames by count.
void FrameAssembler::noteArrival(Slot& s, uint32_t id, size_t index, uint64_t previousArrival,
                                 uint64_t now) {
    const int64_t position = sendPosition(s.count, s.header.fecGroup, index);
    // What was asked for is taken for the answer: the wire does not tell a resend from a late
    // original, and reordering shows itself in what was not asked for.
    const bool resend = index < s.count && index < s.askedIndex;
    if (resend)
        s.highestResend = std::max(s.highestResend, int32_t(index));
    if (!resend) {
        uint64_t extent = 0;
        if (position < s.highestPosition)
            extent = uint64_t(s.highestPosition - position);
        if (id < highestSeen_ && s.highestPosition >= 0)
            extent += arrivals_ - s.arrivalsAtLatest;
        reorder_.observe(uint32_t(std::min<uint64_t>(extent, UINT32_MAX)));
        if (s.highestPosition >= 0)
            gap_.observe(elapsed(now, previousArrival));
        ++arrivals_;
    }
    s.highestPosition = std::max(s.highestPosition, position);
    s.arrivalsAtLatest = arrivals_;
}

FrameAssembler::Slot* FrameAssembler::createSlot(const VideoHeader& h, uint64_t now) {
    if (slots_.size() >= kMaxSlots) {
        // Keep the frames delivery needs first; a newer frame waits for room.
        auto highest = std::prev(slots_.end());
        if (highest->first < h.frameId)
            return nullptr;
        eraseSlot(highest, true);
    }
    const size_t count = h.fragmentCount;
    const size_t groups = groupCount(count, h.fecGroup);
    const size_t meta = kSlotSize + count * sizeof(Cell) + groups * sizeof(Group);
    if (!makeRoom(meta, h.frameId))
        return nullptr;

    Slot& s = slots_[h.frameId];
    s.header = h;
    s.count = uint32_t(count);
    s.groups = uint32_t(groups);
    s.cells.reserve(count);
    s.group.reserve(groups);
    s.firstArrival = now;
    s.latestArrival = now;
    recharge(s);
    return &s;
}

bool FrameAssembler::makeRoom(size_t bytes, uint32_t forId) {
    while (buffered_ + bytes > kMaxBufferedBytes) {
        if (slots_.empty())
            return false;
        auto highest = std::prev(slots_.end());
        if (highest->first <= forId)
            return false;
        eraseSlot(highest, true);
    }
    return true;
}

void FrameAssembler::recharge(Slot& s) {
    const size_t charge = kSlotSize + s.cells.capacity() * sizeof(Cell) +
                          s.group.capacity() * sizeof(Group) + s.data.capacity() +
                          s.parity.capacity() + s.payload.capacity();
    buffered_ = buffered_ - s.charge + charge;
    s.charge = charge;
}

// Grows an arena to hold `need` bytes within the budget: the first growth takes the guess at
// its final size, later ones double. Near the bound it takes all the room that is left, so
// that the arena is not copied again for every piece that follows.
bool FrameAssembler::reserve(Slot& s, uint32_t id, Bytes& arena, size_t need, size_t guess) {
    const size_t capacity = arena.capacity();
    if (need <= capacity)
        return true;
    size_t want = capacity ? 2 * capacity : std::min(guess, kMaxInitialReserve);
    want = std::max(want, need);
    if (!makeRoom(want - capacity, id)) {
        want = capacity + (kMaxBufferedBytes - buffered_);  // makeRoom freed what it could
        if (want < need)
            return false;
    }
    arena.reserve(want);
    recharge(s);
    return true;
}

bool FrameAssembler::storeData(Slot& s, uint32_t id, size_t index, std::span<const uint8_t> d) {
    const size_t count = s.count;
    const bool last = index + 1 == count;
    if (s.placed && !s.haveUnit && !last) {
        s.unit = uint32_t(d.size());
        s.haveUnit = true;
    }
    // The last fragment may be short; where it goes is known once another one has come. A
    // fragment far ahead of the others would make a long run of zeros; it is appended instead.
    if (s.placed && !(last ? count == 1 || (s.haveUnit && d.size() <= s.unit) : d.size() == s.unit))
        s.placed = false;
    if (s.placed && index * s.unit > s.data.size() + kMaxPlacementGap)
        s.placed = false;
    const size_t offset = s.placed ? index * s.unit : s.data.size();
    const size_t end = offset + d.size();
    if (end > s.data.size()) {
        if (!reserve(s, id, s.data, end, count * d.size()))
            return false;
        s.data.resize(offset);  // a gap, if any, is filled by the fragments that belong there
        s.data.insert(s.data.end(), d.begin(), d.end());
    } else if (!d.empty()) {
        std::memcpy(s.data.data() + offset, d.data(), d.size());
    }
    if (index >= s.cells.size())
        s.cells.resize(index + 1);  // within the reserve
    s.cells[index] = {uint32_t(offset), uint32_t(d.size())};
    ++s.present;
    if (s.groups) {
        const size_t k = index / s.header.fecGroup;
        if (k >= s.group.size())
            s.group.resize(k + 1);
        ++s.group[k].present;
    }
    return true;
}

bool FrameAssembler::storeParity(Slot& s, uint32_t id, size_t group, std::span<const uint8_t> d) {
    if (group >= s.group.size())
        s.group.resize(group + 1);
    Cell& parity = s.group[group].parity;
    if (parity.offset != Cell::kAbsent && d.size() <= parity.length) {
        if (!d.empty())
            std::memcpy(s.parity.data() + parity.offset, d.data(), d.size());  // a later copy
        parity.length = uint32_t(d.size());
    } else {
        if (!reserve(s, id, s.parity, s.parity.size() + d.size(), s.groups * d.size()))
            return false;
        parity = {uint32_t(s.parity.size()), uint32_t(d.size())};
        s.parity.insert(s.parity.end(), d.begin(), d.end());
    }
    if (!s.haveUnit && d.size() >= kParityLengthField) {
        s.unit = uint32_t(d.size() - kParityLengthField);  // parity is one fragment size long
        s.haveUnit = true;
    }
    return true;
}

void FrameAssembler::repairGroup(Slot& s, uint32_t id, size_t group) {
    const size_t g = s.header.fecGroup;
    const size_t first = group * g;
    const size_t last = std::min(first + g, size_t(s.count));
    if (group >= s.group.size())
        return;
    const Group& grp = s.group[group];
    if (grp.parity.offset == Cell::kAbsent || grp.parity.length < kParityLengthField)
        return;
    if (last - first - grp.present != 1)
        return;
    size_t lost = first;
    while (s.stored(lost))
        ++lost;

    // Start from the parity's XOR of all the group's payloads and take the present ones out.
    const Cell parity = grp.parity;
    const uint8_t* p = s.parity.data() + parity.offset;
    uint16_t length = loadBigEndian16(p);
    scratch_.assign(p + kParityLengthField, p + parity.length);
    for (size_t i = first; i < last; ++i) {
        if (!s.stored(i))
            continue;
        const Cell c = s.cells[i];
        length ^= uint16_t(c.length);
        xorInto(scratch_, std::span<const uint8_t>(s.data.data() + c.offset, c.length));
    }
    if (length > scratch_.size())
        return;  // inconsistent parity: forget the attempt
    if (storeData(s, id, lost, std::span<const uint8_t>(scratch_).first(length)))
        ++repaired_;
}

void FrameAssembler::complete(Slot& s, uint32_t id, uint64_t now) {
    if (s.placed) {
        s.payload = std::move(s.data);  // every fragment is where it belongs: no copy
    } else {
        size_t total = 0;
        for (const Cell& c : s.cells)
            total += c.length;
        s.payload.reserve(total);
        for (const Cell& c : s.cells)
            s.payload.insert(s.payload.end(), s.data.begin() + c.offset,
                             s.data.begin() + c.offset + c.length);
    }
    s.cells = {};
    s.group = {};
    s.data = {};
    s.parity = {};
    recharge(s);
    s.complete = true;
    s.completionTime = now;
    if (s.header.keyframe && (!newestKeyframe_ || *newestKeyframe_ < id))
        newestKeyframe_ = id;
}

FrameAssembler::Slots::iterator FrameAssembler::eraseSlot(Slots::iterator it, bool countDropped) {
    if (countDropped && !it->second.complete)
        ++framesDropped_;
    buffered_ -= it->second.charge;
    return slots_.erase(it);
}

void FrameAssembler::deliver(std::vector<AssembledFrame>& out) {
    if (slots_.empty() && !started_)
        return;
    if (newestKeyframe_) {
        const uint32_t k = *newestKeyframe_;
        newestKeyframe_.reset();
        if (!started_ || nextFrame_ < k) {
            for (auto it = slots_.begin(); it != slots_.end() && it->first < k;)
                it = eraseSlot(it, true);
            missing_.erase(missing_.begin(), missing_.upper_bound(k));
            nextFrame_ = k;
            started_ = true;
        }
    }
    if (!started_)
        return;
    bool any = false;
    for (auto it = slots_.find(nextFrame_); it != slots_.end() && it->second.complete;
         it = slots_.find(nextFrame_)) {
        Slot& s = it->second;
        out.push_back({s.header, std::move(s.payload), s.completionTime});
        eraseSlot(it, false);
        lastDelivered_ = nextFrame_;
        haveLastDelivered_ = true;
        ++nextFrame_;
        any = true;
    }
    if (any)
        stallArmed_ = false;
}

TickResult FrameAssembler::tick(uint64_t now, uint64_t rtt) {
    TickResult r;
    deliver(r.frames);
    if (!haveHighest_)
        return r;
    const uint64_t limit = stallLimit(rtt);
    const uint64_t spacing = nackSpacing(rtt);
    nackSlots(now, spacing, r.nacks);

    if (!started_) {
        const bool hope = std::any_of(slots_.begin(), slots_.end(), [&](const auto& e) {
            const Slot& s = e.second;
            return s.header.keyframe &&
                   (s.nackCount < maxNacks_ || elapsed(now, s.latestArrival) < limit);
        });
        if (hope) {
            std::erase_if(slots_, [&](const auto& e) {
                if (e.second.header.keyframe)
                    return false;
                buffered_ -= e.second.charge;
                return true;
            });
        } else {
            slots_.clear();
            buffered_ = 0;
            r.keyframeRequest = true;
        }
        return r;
    }

    nackMissingFrames(now, spacing, r.nacks);
    auto next = slots_.find(nextFrame_);
    if ((next != slots_.end() && next->second.complete) || nextFrame_ >= highestSeen_)
        return r;
    if (!stallArmed_) {
        stallArmed_ = true;
        stallSince_ = now;
        return r;
    }
    if (elapsed(now, stallSince_) <= limit)
        return r;
    giveUp(r);
    return r;
}

void FrameAssembler::nackSlots(uint64_t now, uint64_t spacing, std::vector<NackEntry>& out) {
    for (auto& [id, s] : slots_) {
        if (s.complete || (started_ ? id < nextFrame_ : !s.header.keyframe))
            continue;
        const bool settled = elapsed(now, s.latestArrival) > kNackQuietPeriod || id < highestSeen_;
        if (!settled || s.nackCount >= maxNacks_ ||
            (s.nackCount > 0 && elapsed(now, s.lastNack) < spacing))
            continue;
        NackEntry& e = out.emplace_back();
        e.frameId = id;
        for (size_t i = 0; i < s.count && e.missing.size() < kMaxNackEntryIndices; ++i) {
            if (!s.stored(i))
                e.missing.push_back(uint16_t(i));
        }
        s.lastNack = now;
        ++s.nackCount;
        ++nacksRequested_;
        s.askedIndex = s.count;  // what comes from now on is taken for a resend
        s.quickAsked = true;
        s.highestResend = -1;
    }
}

std::vector<NackEntry> FrameAssembler::nackLost(uint64_t now, uint64_t rtt) {
    std::vector<NackEntry> out;
    const int64_t window = reorder_.value();
    const uint64_t tailQuiet =
        std::clamp(kTailQuietGaps * gap_.value(), kMinTailQuiet, kNackQuietPeriod);
    const uint64_t retry = quickRetry(rtt);
    for (auto& [id, s] : slots_) {
        if (s.complete || (started_ ? id < nextFrame_ : !s.header.keyframe) ||
            s.highestPosition < 0 || s.nackCount >= maxNacks_)
            continue;
        const size_t g = s.header.fecGroup;
        // A missing fragment is lost when more than `window` fragments sent after it have come
        // (those of its frame at later positions, and every one of a later frame); while its
        // group's parity may still come, after the parity. Positions below limit are lost.
        const uint64_t later = id < highestSeen_ ? arrivals_ - s.arrivalsAtLatest : 0;
        const bool quiet = elapsed(now, s.latestArrival) > tailQuiet;
        const int64_t limit = quiet || later > uint64_t(window)
                                  ? INT64_MAX
                                  : s.highestPosition - (window - int64_t(later));
        NackEntry e{id, {}};
        size_t i = s.askedIndex;
        for (; i < s.count && e.missing.size() < kMaxNackEntryIndices; ++i) {
            if (limit != INT64_MAX) {
                const size_t k = g ? i / g : 0;
                const bool parityIn =
                    g && k < s.group.size() && s.group[k].parity.offset != Cell::kAbsent;
                const int64_t due = sendPosition(s.count, g, g && !parityIn ? s.count + k : i);
                if (due >= limit)
                    break;
            }
            if (!s.stored(i))
                e.missing.push_back(uint16_t(i));
        }
        s.askedIndex = uint32_t(i);
        if (!e.missing.empty()) {
            s.nackCount = std::max(s.nackCount, 1);  // the first round, however many requests
            s.quickAsked = true;
        } else if (s.quickAsked) {
            const bool timeUp = !s.quickRetried && elapsed(now, s.lastNack) >= retry;
            const int64_t passed = int64_t(s.highestResend) - window;  // lost again below it
            if (!timeUp && passed <= 0)
                continue;
            for (size_t j = 0; j < s.askedIndex && e.missing.size() < kMaxNackEntryIndices; ++j)
                if (!s.stored(j) && (timeUp || int64_t(j) < passed))
                    e.missing.push_back(uint16_t(j));
            if (e.missing.empty())
                continue;
            // Not a round of its own: the rounds that tick spaces out stay for slower losses.
            s.quickRetried = s.quickRetried || timeUp;
        }
        if (e.missing.empty())
            continue;
        s.highestResend = -1;
        s.lastNack = now;
        ++nacksRequested_;
        out.push_back(std::move(e));
    }
    return out;
}

void FrameAssembler::nackMissingFrames(uint64_t now, uint64_t spacing,
                                       std::vector<NackEntry>& out) {
    // 64-bit, so the window ends correctly near the top of the 32-bit ID range.
    const uint64_t end = std::min<uint64_t>(highestSeen_, uint64_t(nextFrame_) + kMissingSearch);
    auto slot = slots_.lower_bound(nextFrame_);
    auto miss = missing_.lower_bound(nextFrame_);
    for (uint64_t wide = nextFrame_; wide < end; ++wide) {
        const uint32_t id = uint32_t(wide);
        while (slot != slots_.end() && slot->first < id)
            ++slot;
        if (slot != slots_.end() && slot->first == id)
            continue;
        while (miss != missing_.end() && miss->first < id)
            ++miss;
        if (miss == missing_.end() || miss->first != id)
            miss = missing_.emplace_hint(miss, id, Missing{now, 0, 0});
        Missing& m = miss->second;
        if (m.nackCount >= maxNacks_ || (m.nackCount > 0 && elapsed(now, m.lastNack) < spacing))
            continue;
        out.push_back({id, {}});
        m.lastNack = now;
        ++m.nackCount;
        ++nacksRequested_;
    }
}

void FrameAssembler::giveUp(TickResult& r) {
    ++giveUps_;
    bool keyframeLeft = false;
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (it->second.header.keyframe) {
            keyframeLeft = true;
            ++it;
        } else {
            it = eraseSlot(it, true);
        }
    }
    missing_.clear();
    // nextFrame is 0 only after the IDs wrapped; "everything up to 2^32 - 1" would refuse all.
    haveLastDelivered_ = nextFrame_ != 0;
    lastDelivered_ = nextFrame_ - 1;
    started_ = false;
    stallArmed_ = false;
    r.keyframeRequest = !keyframeLeft;
}

}  // namespace ov

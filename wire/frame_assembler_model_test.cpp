// The assembler against a plain model of its rules: the same fragments and ticks must give the
// same frames, NACKs, keyframe requests and counters. The model keeps one byte vector per
// fragment and searches its tables wherever the rules say "among" or "every"; the real
// assembler's shortcuts must not change a single output.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "wire/frame_assembler.hpp"
#include "wire/video_frame.hpp"

namespace ov {
namespace {

class ModelAssembler {
  public:
    uint32_t repaired = 0, nacksRequested = 0, framesDropped = 0, giveUps = 0;

    std::vector<AssembledFrame> add(const VideoHeader& h, const Bytes& d, uint64_t now) {
        if (started_ ? h.frameId < nextFrame_ : haveLast_ && h.frameId <= lastDelivered_)
            return {};
        if (!haveHighest_ || h.frameId > highest_) {
            highest_ = h.frameId;
            haveHighest_ = true;
        }
        missing_.erase(h.frameId);
        auto [it, created] = slots_.try_emplace(h.frameId);
        Slot& s = it->second;
        if (created) {
            s.h = h;
            s.cells.resize(h.fragmentCount);
            s.latest = now;
        }
        if (!s.complete && h.fragmentCount == s.cells.size()) {
            s.latest = now;
            const size_t n = s.cells.size(), g = s.h.fecGroup;
            if (h.fragmentIndex < n) {
                if (!s.cells[h.fragmentIndex]) {
                    s.cells[h.fragmentIndex] = d;
                    if (g > 0 && !full(s))
                        repair(s, h.fragmentIndex / g);
                }
            } else if (g > 0) {
                s.parity[h.fragmentIndex - n] = d;
                if (!full(s))
                    repair(s, h.fragmentIndex - n);
            }
            if (full(s)) {
                for (const auto& c : s.cells)
                    s.payload.insert(s.payload.end(), c->begin(), c->end());
                s.complete = true;
                s.done = now;
                s.cells.clear();
                s.parity.clear();
            }
        }
        std::vector<AssembledFrame> out;
        deliver(out);
        return out;
    }

    TickResult tick(uint64_t now, uint64_t rtt) {
        TickResult r;
        deliver(r.frames);
        if (!haveHighest_)
            return r;
        const uint64_t s = std::max(3 * rtt + 30'000'000, uint64_t(60'000'000));
        const uint64_t q = std::max(rtt + rtt / 2, uint64_t(8'000'000));
        for (auto& [id, slot] : slots_) {
            if (slot.complete || (started_ ? id < nextFrame_ : !slot.h.keyframe))
                continue;
            if ((now - slot.latest > 6'000'000 || id < highest_) && slot.nacks < kMaxNacks &&
                (slot.nacks == 0 || now - slot.lastNack >= q)) {
                NackEntry e{id, {}};
                for (size_t i = 0; i < slot.cells.size() && e.missing.size() < 400; ++i)
                    if (!slot.cells[i])
                        e.missing.push_back(uint16_t(i));
                r.nacks.push_back(e);
                slot.lastNack = now;
                ++slot.nacks;
                ++nacksRequested;
            }
        }
        if (!started_) {
            bool hope = false;
            for (auto& [id, slot] : slots_)
                hope |= slot.h.keyframe && (slot.nacks < kMaxNacks || now - slot.latest < s);
            if (hope) {
                std::erase_if(slots_, [](const auto& e) { return !e.second.h.keyframe; });
            } else {
                slots_.clear();
                r.keyframeRequest = true;
            }
            return r;
        }
        const uint64_t end = std::min<uint64_t>(highest_, uint64_t(nextFrame_) + 120);
        for (uint64_t id = nextFrame_; id < end; ++id) {
            if (slots_.count(uint32_t(id)))
                continue;
            Missing& m = missing_[uint32_t(id)];
            if (m.nacks < kMaxNacks && (m.nacks == 0 || now - m.lastNack >= q)) {
                r.nacks.push_back({uint32_t(id), {}});
                m.lastNack = now;
                ++m.nacks;
                ++nacksRequested;
            }
        }
        auto next = slots_.find(nextFrame_);
        if ((next != slots_.end() && next->second.complete) || nextFrame_ >= highest_)
            return r;
        if (!armed_) {
            armed_ = true;
            stallSince_ = now;
            return r;
        }
        if (now - stallSince_ <= s)
            return r;
        ++giveUps;
        bool keyframeLeft = false;
        for (auto it = slots_.begin(); it != slots_.end();) {
            if (it->second.h.keyframe) {
                keyframeLeft = true;
                ++it;
            } else {
                framesDropped += !it->second.complete;
                it = slots_.erase(it);
            }
        }
        missing_.clear();
        lastDelivered_ = nextFrame_ - 1;
        haveLast_ = true;
        started_ = false;
        armed_ = false;
        r.keyframeRequest = !keyframeLeft;
        return r;
    }

  private:
    struct Slot {
        VideoHeader h;
        std::vector<std::optional<Bytes>> cells;
        std::map<size_t, Bytes> parity;
        uint64_t latest = 0, lastNack = 0;
        int32_t nacks = 0;
        bool complete = false;
        Bytes payload;
        uint64_t done = 0;
    };
    struct Missing {
        uint64_t lastNack = 0;
        int32_t nacks = 0;
    };

    static bool full(const Slot& s) {
        return std::all_of(s.cells.begin(), s.cells.end(), [](const auto& c) { return bool(c); });
    }

    void repair(Slot& s, size_t k) {
        const size_t g = s.h.fecGroup, first = k * g, last = std::min(first + g, s.cells.size());
        auto p = s.parity.find(k);
        if (p == s.parity.end() || p->second.size() < 2)
            return;
        size_t lost = 0, missingCount = 0;
        for (size_t i = first; i < last; ++i)
            if (!s.cells[i]) {
                lost = i;
                ++missingCount;
            }
        if (missingCount != 1)
            return;
        uint16_t len = uint16_t(p->second[0] << 8 | p->second[1]);
        Bytes buf(p->second.begin() + 2, p->second.end());
        for (size_t i = first; i < last; ++i) {
            if (!s.cells[i])
                continue;
            len ^= uint16_t(s.cells[i]->size());
            for (size_t j = 0; j < s.cells[i]->size() && j < buf.size(); ++j)
                buf[j] ^= (*s.cells[i])[j];
        }
        if (len > buf.size())
            return;
        buf.resize(len);
        s.cells[lost] = buf;
        ++repaired;
    }

    void deliver(std::vector<AssembledFrame>& out) {
        if (slots_.empty() && !started_)
            return;
        std::optional<uint32_t> k;
        for (auto& [id, s] : slots_)
            if (s.complete && s.h.keyframe)
                k = id;
        if (k && (!started_ || nextFrame_ < *k)) {
            for (auto it = slots_.begin(); it != slots_.end() && it->first < *k;) {
                framesDropped += !it->second.complete;
                it = slots_.erase(it);
            }
            missing_.erase(missing_.begin(), missing_.upper_bound(*k));
            nextFrame_ = *k;
            started_ = true;
        }
        if (!k && !started_)
            return;
        bool any = false;
        for (auto it = slots_.find(nextFrame_); it != slots_.end() && it->second.complete;
             it = slots_.find(nextFrame_)) {
            out.push_back({it->second.h, it->second.payload, it->second.done});
            slots_.erase(it);
            lastDelivered_ = nextFrame_++;
            haveLast_ = true;
            any = true;
        }
        started_ = true;
        if (any)
            armed_ = false;
    }

    std::map<uint32_t, Slot> slots_;
    std::map<uint32_t, Missing> missing_;
    uint32_t nextFrame_ = 0, lastDelivered_ = 0, highest_ = 0;
    bool started_ = false, haveLast_ = false, haveHighest_ = false, armed_ = false;
    uint64_t stallSince_ = 0;
};

void expectSame(const std::vector<AssembledFrame>& a, const std::vector<AssembledFrame>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].header, b[i].header);
        EXPECT_EQ(a[i].payload, b[i].payload);
        EXPECT_EQ(a[i].completionTime, b[i].completionTime);
    }
}

struct Fragment {
    VideoHeader header;
    Bytes payload;
};

// Frames of a few small fragments, sent with losses, duplicates, reordering and the odd
// forged fragment (another count, a wrong parity, another size), between ticks.
std::vector<Fragment> randomTraffic(std::mt19937_64& rng, uint32_t frames) {
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<Fragment> out;
    for (uint32_t id = 0; id < frames; ++id) {
        Bytes payload(rng() % 120);
        for (uint8_t& b : payload)
            b = uint8_t(rng());
        const int g = int(rng() % 5);  // 0 to 4, with tiny fragments so that groups are many
        const bool keyframe = percent(rng) < 15;
        for (const IndexedPacket& p : fragmentFrame(id, 1, keyframe, g, id, id, id, payload, 10)) {
            Packet decoded = decodePacket(p.bytes);
            Fragment f{decoded.video, std::move(decoded.payload)};
            const int roll = percent(rng);
            if (roll < 10)
                continue;  // lost
            if (roll < 13)
                f.header.fragmentCount = uint16_t(f.header.fragmentCount + 1);
            else if (roll < 15 && !f.payload.empty())
                f.payload[rng() % f.payload.size()] ^= 0x40;
            else if (roll < 17)
                f.payload.push_back(7);
            out.push_back(f);
            if (roll > 90)
                out.push_back(out.back());  // duplicate
        }
    }
    // Neighbours swap places, so fragments of adjacent frames mix.
    for (size_t i = 1; i < out.size(); ++i)
        if (percent(rng) < 30)
            std::swap(out[i - 1], out[i]);
    return out;
}

TEST(FrameAssemblerModel, SameOutputsAsThePlainRules) {
    std::mt19937_64 rng(20261222);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        FrameAssembler fast;
        ModelAssembler model;
        uint64_t now = 1'000'000'000;
        const uint64_t rtt = (rng() % 60) * 1'000'000;
        for (const Fragment& f : randomTraffic(rng, 40)) {
            now += rng() % 3'000'000;
            expectSame(fast.add(f.header, f.payload, now), model.add(f.header, f.payload, now));
            if (rng() % 4 == 0) {
                now += rng() % 40'000'000;
                const TickResult a = fast.tick(now, rtt);
                const TickResult b = model.tick(now, rtt);
                expectSame(a.frames, b.frames);
                EXPECT_EQ(a.nacks, b.nacks);
                EXPECT_EQ(a.keyframeRequest, b.keyframeRequest);
            }
            ASSERT_EQ(fast.repaired(), model.repaired);
            ASSERT_EQ(fast.nacksRequested(), model.nacksRequested);
            ASSERT_EQ(fast.framesDropped(), model.framesDropped);
            ASSERT_EQ(fast.giveUps(), model.giveUps);
        }
    }
}

}  // namespace
}  // namespace ov

// A whole stream through fragmentFrame, a lossy reordering channel, a host that answers NACKs
// from its copy and keyframe requests with its next frame, and the client's assembler: what
// comes out must be exactly what went in, in order, from keyframes on.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <queue>
#include <random>
#include <utility>

#include "wire/frame_assembler.hpp"
#include "wire/video_frame.hpp"

namespace ov {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kFrameInterval = 16'666'667;  // 60 fps
constexpr uint64_t kTickInterval = 4 * kMs;
constexpr uint64_t kFragmentSpacing = 10'000;  // a frame leaves as one fast burst
constexpr uint32_t kKeyframeInterval = 60;
constexpr size_t kHostStoreFrames = 120;
constexpr size_t kMaxFrameBytes = 300'000;
constexpr uint64_t kRequestGap = 150 * kMs;  // the client's keyframe-request rate limit

struct Params {
    const char* name;
    double loss;  // per datagram, both directions
    double duplicate;
    uint64_t rtt;
    uint64_t jitter;  // extra one-way delay, uniform, so neighbours swap places
    uint32_t seed;
    uint32_t frames;
    double minDelivered;  // share of the frames that must come out
};

class Stream {
  public:
    explicit Stream(const Params& p) : p_(p), rng_(p.seed) {}

    // Returns how many frames came out; every one of them has been checked on the way.
    size_t run(uint32_t frames) {
        for (uint32_t id = 0; id < frames; ++id)
            push(id * kFrameInterval, Kind::SendFrame, id, {});
        const uint64_t end = frames * kFrameInterval + 2000 * kMs;  // let the last one settle
        for (uint64_t t = 0; t < end; t += kTickInterval)
            push(t, Kind::Tick, 0, {});
        while (!events_.empty()) {
            Event e = events_.top();
            events_.pop();
            handle(e);
        }
        return delivered_;
    }

  private:
    enum class Kind { SendFrame, ToClient, ToHost, Tick };
    struct Event {
        uint64_t at;
        uint64_t seq;
        Kind kind;
        uint32_t id;
        Bytes bytes;
        bool operator>(const Event& o) const { return at != o.at ? at > o.at : seq > o.seq; }
    };

    void push(uint64_t at, Kind kind, uint32_t id, Bytes bytes) {
        events_.push({at, seq_++, kind, id, std::move(bytes)});
    }

    // One datagram over the network: maybe lost, maybe twice, each copy with its own delay.
    void transmit(uint64_t now, Kind kind, const Bytes& bytes) {
        std::uniform_real_distribution<double> u(0, 1);
        std::uniform_int_distribution<uint64_t> jitter(0, p_.jitter);
        const int copies = u(rng_) < p_.duplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            if (u(rng_) >= p_.loss)
                push(now + p_.rtt / 2 + jitter(rng_), kind, 0, bytes);
        }
    }

    void handle(const Event& e) {
        switch (e.kind) {
            case Kind::SendFrame:
                sendFrame(e.at, e.id);
                break;
            case Kind::ToClient: {
                const Packet p = decodePacket(e.bytes);
                check(fa_.add(p.video, p.payload, e.at));
                // The hostile-input bounds must stay far out of a real stream's way.
                EXPECT_LT(fa_.slotCount(), kMaxSlots / 4);
                EXPECT_LT(fa_.bufferedBytes(), kMaxBufferedBytes / 4);
                break;
            }
            case Kind::ToHost: {
                const Packet p = decodePacket(e.bytes);
                if (p.type == uint8_t(PacketType::KeyframeRequest))
                    keyframeWanted_ = true;
                else
                    answerNack(e.at, p);
                break;
            }
            case Kind::Tick: {
                TickResult r = fa_.tick(e.at, p_.rtt);
                check(r.frames);
                if (r.keyframeRequest &&
                    (!requested_ || e.at - lastRequest_ > std::max(2 * p_.rtt, kRequestGap))) {
                    lastRequest_ = e.at;
                    requested_ = true;
                    Packet request;
                    request.type = uint8_t(PacketType::KeyframeRequest);
                    transmit(e.at, Kind::ToHost, encodePacket(request));
                }
                for (const NackEntry& n : r.nacks) {
                    Packet nack;
                    nack.type = uint8_t(PacketType::Nack);
                    nack.nackFrame = n.frameId;
                    nack.missing = n.missing;
                    transmit(e.at, Kind::ToHost, encodePacket(nack));
                }
                break;
            }
        }
    }

    void sendFrame(uint64_t now, uint32_t id) {
        // Sizes spread evenly over the orders of magnitude, from 1 byte to 300 KB.
        std::uniform_real_distribution<double> exponent(0, std::log(double(kMaxFrameBytes)));
        const size_t size = size_t(std::exp(exponent(rng_)));
        Bytes payload(size);
        for (uint8_t& b : payload)
            b = uint8_t(rng_());
        const bool keyframe = id % kKeyframeInterval == 0 || std::exchange(keyframeWanted_, false);
        auto packets =
            fragmentFrame(id, 1, keyframe, kFecGroup, now, now, now, payload, kFragmentPayload);
        sent_[id] = std::move(payload);
        for (size_t i = 0; i < packets.size(); ++i)
            transmit(now + i * kFragmentSpacing, Kind::ToClient, packets[i].bytes);

        auto& stored = store_[id];
        for (IndexedPacket& p : packets)
            stored[p.index] = std::move(p.bytes);
        order_.push_back(id);
        if (order_.size() > kHostStoreFrames) {
            store_.erase(order_.front());
            order_.pop_front();
        }
    }

    void answerNack(uint64_t now, const Packet& nack) {
        auto frame = store_.find(nack.nackFrame);
        if (frame == store_.end())
            return;
        if (nack.missing.empty()) {
            for (const auto& [index, bytes] : frame->second)
                transmit(now, Kind::ToClient, bytes);
            return;
        }
        for (uint16_t index : nack.missing) {
            auto fragment = frame->second.find(index);
            if (fragment != frame->second.end())
                transmit(now, Kind::ToClient, fragment->second);
        }
    }

    void check(const std::vector<AssembledFrame>& frames) {
        for (const AssembledFrame& f : frames) {
            const uint32_t id = f.header.frameId;
            ASSERT_EQ(f.payload, sent_.at(id)) << "frame " << id;
            if (haveLast_) {
                ASSERT_GT(id, last_);
                ASSERT_TRUE(id == last_ + 1 || f.header.keyframe)
                    << "frame " << id << " after " << last_ << " is no keyframe";
            } else {
                ASSERT_TRUE(f.header.keyframe) << "delivery began at frame " << id;
            }
            last_ = id;
            haveLast_ = true;
            ++delivered_;
        }
    }

    const Params p_;
    std::mt19937_64 rng_;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
    uint64_t seq_ = 0;
    FrameAssembler fa_;
    std::map<uint32_t, Bytes> sent_;
    std::map<uint32_t, std::map<uint16_t, Bytes>> store_;
    std::deque<uint32_t> order_;
    bool keyframeWanted_ = false;
    uint64_t lastRequest_ = 0;
    bool requested_ = false;
    uint32_t last_ = 0;
    bool haveLast_ = false;
    size_t delivered_ = 0;
};

TEST(FrameStream, DeliveredFramesAreExactOrderedAndKeyframeAnchored) {
    // A long RTT or heavy loss makes keyframes overtake frames still being repaired and stalls
    // end in give-ups: fewer frames come out, but never a wrong or out-of-order one.
    const Params cases[] = {
        {"clean", 0.0, 0.0, 20 * kMs, 0, 1, 600, 1.0},
        {"reordering and duplicates", 0.0, 0.05, 20 * kMs, 3 * kMs, 2, 600, 1.0},
        {"5 % loss", 0.05, 0.02, 20 * kMs, 3 * kMs, 3, 3000, 0.99},
        {"5 % loss, long RTT", 0.05, 0.02, 120 * kMs, 3 * kMs, 4, 600, 0.0},
        {"15 % loss", 0.15, 0.02, 30 * kMs, 3 * kMs, 5, 600, 0.0},
        {"30 % loss", 0.30, 0.05, 40 * kMs, 4 * kMs, 6, 600, 0.0},
    };
    for (const Params& p : cases) {
        SCOPED_TRACE(p.name);
        const size_t delivered = Stream(p).run(p.frames);
        EXPECT_GE(double(delivered), p.minDelivered * p.frames) << delivered << " delivered";
        EXPECT_GT(delivered, 0u);
    }
}

}  // namespace
}  // namespace ov

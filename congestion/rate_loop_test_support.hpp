#pragma once
// The host's rate control loop in virtual time: a model encoder that makes 60 frames a second
// at the controller's target, the pacer, a bottleneck link (tests/support) with random loss and
// a fixed one-way delay, the client's report builder, and the reports back to the controller,
// all stepped 1 ms at a time from one seeded generator, so a minute runs in milliseconds and
// repeats exactly.

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "congestion/pacer.hpp"
#include "congestion/rate_controller.hpp"
#include "congestion/report_builder.hpp"
#include "congestion/send_history.hpp"
#include "tests/support/bottleneck_link.hpp"

namespace ov::test {

constexpr int64_t kLoopMs = 1'000'000;
constexpr int64_t kLoopSecond = 1'000 * kLoopMs;

struct LoopSample {
    int64_t atNs = 0;  // since the start
    int64_t targetBitsPerSecond = 0;
    int64_t queueDelayNs = 0;  // of the link, for the last datagram admitted
};

class RateLoop {
  public:
    static constexpr int64_t kStartNs = 1'000 * kLoopSecond;
    static constexpr int64_t kClientClockOffsetNs = 777 * kLoopSecond;  // the clocks differ
    static constexpr size_t kPacketOverhead = 61;  // video header, Sealed header and tag
    static constexpr int64_t kFrameNs = kLoopSecond / 60;

    RateLoop(LinkConfig link, double lossPercent = 0, uint64_t seed = 1,
             RateController::Config config = {})
        : controller(config, kStartNs),
          pacer(controller.pacingBitsPerSecond()),
          link_(std::move(link), kStartNs),
          loss_(lossPercent / 100.0),
          random_(seed) {}

    // Runs until `seconds` after the start, sampling every 100 ms.
    void runUntil(double seconds) {
        const int64_t until = kStartNs + static_cast<int64_t>(seconds * double(kLoopSecond));
        while (now_ < until)
            step();
    }

    int64_t sinceStart() const { return now_ - kStartNs; }
    // The smallest and largest target sampled between the two times (seconds from the start).
    std::pair<int64_t, int64_t> targetRange(double fromSeconds, double toSeconds) const {
        int64_t low = INT64_MAX, high = 0;
        forSamples(fromSeconds, toSeconds, [&](const LoopSample& s) {
            low = std::min(low, s.targetBitsPerSecond);
            high = std::max(high, s.targetBitsPerSecond);
        });
        return {low, high};
    }
    double meanTarget(double fromSeconds, double toSeconds) const {
        double sum = 0;
        int n = 0;
        forSamples(fromSeconds, toSeconds, [&](const LoopSample& s) {
            sum += double(s.targetBitsPerSecond);
            ++n;
        });
        return n ? sum / n : 0;
    }
    // The share of samples between the two times whose queue delay exceeded delayNs.
    double shareAbove(int64_t delayNs, double fromSeconds, double toSeconds) const {
        int above = 0, n = 0;
        forSamples(fromSeconds, toSeconds, [&](const LoopSample& s) {
            above += s.queueDelayNs > delayNs ? 1 : 0;
            ++n;
        });
        return n ? double(above) / n : 0;
    }
    int64_t maxQueueDelay(double fromSeconds, double toSeconds) const {
        int64_t high = 0;
        forSamples(fromSeconds, toSeconds,
                   [&](const LoopSample& s) { high = std::max(high, s.queueDelayNs); });
        return high;
    }

    RateController controller;
    Pacer pacer;
    bool reportsFlow = true;  // false: the client's reports are lost from now on
    std::vector<LoopSample> samples;
    uint64_t overflows = 0;
    uint64_t linkDrops() const { return link_.counters().queueDropped; }

  private:
    template <class F>
    void forSamples(double fromSeconds, double toSeconds, F f) const {
        for (const LoopSample& s : samples)
            if (s.atNs >= int64_t(fromSeconds * double(kLoopSecond)) &&
                s.atNs <= int64_t(toSeconds * double(kLoopSecond)))
                f(s);
    }

    struct InFlight {
        int64_t arrivalNs;
        uint64_t sequence;
        size_t bytes;
    };
    struct InFlightReport {
        int64_t arrivalNs;
        ReceiverReport report;
    };

    void step() {
        if (now_ >= nextFrame_) {
            encodeFrame();
            nextFrame_ += kFrameNs;
        }
        pacer.setRate(controller.pacingBitsPerSecond());
        for (PacedPacket& p : pacer.release(now_)) {
            const uint64_t sequence = nextSequence_++;
            history_.add(sequence, now_, p.bytes.size());
            if (std::uniform_real_distribution<double>(0, 1)(random_) < loss_)
                continue;
            if (const auto departs = link_.admit(now_, p.bytes.size()))
                toClient_.push_back({*departs + kOneWayNs, sequence, p.bytes.size()});
        }
        while (!toClient_.empty() && toClient_.front().arrivalNs <= now_) {
            const InFlight d = toClient_.front();
            toClient_.pop_front();
            if (auto report =
                    builder_.onDatagram(d.sequence, d.bytes, d.arrivalNs + kClientClockOffsetNs))
                toHost_.push_back({now_ + kOneWayNs, std::move(*report)});
        }
        if (auto report = builder_.takeDue(now_ + kClientClockOffsetNs))
            toHost_.push_back({now_ + kOneWayNs, std::move(*report)});
        while (!toHost_.empty() && toHost_.front().arrivalNs <= now_) {
            if (reportsFlow)
                controller.onReport(toHost_.front().report, history_, now_);
            toHost_.pop_front();
        }
        if ((now_ - kStartNs) % (25 * kLoopMs) == 0)
            controller.tick(now_);
        if ((now_ - kStartNs) % (100 * kLoopMs) == 0)
            samples.push_back(
                {now_ - kStartNs, controller.targetBitsPerSecond(), link_.counters().queueDelayNs});
        now_ += kLoopMs;
    }

    void encodeFrame() {
        // The encoder meets its target on average, frame sizes vary by a third either way, and
        // every 10 s (and first) comes a keyframe four times the size.
        const bool key = frameId_ % 600 == 0;
        const double mean = double(controller.targetBitsPerSecond()) / 8.0 / 60.0;
        const double size =
            mean * std::uniform_real_distribution<double>(0.67, 1.33)(random_) * (key ? 4.0 : 1.0);
        // Fragments of 1,100 bytes and one parity fragment per 8, each with its headers.
        const size_t bytes = std::max<size_t>(1, size_t(size));
        const size_t data = (bytes + 1'099) / 1'100;
        const size_t total = data + (data + 7) / 8;
        if (key)
            controller.onKeyframeQueued(bytes + total * kPacketOverhead, now_);
        for (size_t i = 0; i < total; ++i) {
            PacedPacket p;
            p.frameId = frameId_;
            p.keyframe = key;
            const size_t payload = i + 1 == data ? bytes - (data - 1) * 1'100 : 1'100;
            p.bytes.assign((i < data ? payload : 1'102) + kPacketOverhead, 0);
            if (!pacer.enqueue(std::move(p), now_)) {
                ++overflows;
                controller.onPacerOverflow(now_);
                break;
            }
        }
        ++frameId_;
    }

    static constexpr int64_t kOneWayNs = 10 * kLoopMs;
    SendHistory history_;
    ReportBuilder builder_;
    BottleneckLink link_;
    double loss_;
    std::mt19937_64 random_;
    int64_t now_ = kStartNs;
    int64_t nextFrame_ = kStartNs;
    uint32_t frameId_ = 0;
    uint64_t nextSequence_ = 0;
    std::deque<InFlight> toClient_;
    std::deque<InFlightReport> toHost_;
};

}  // namespace ov::test

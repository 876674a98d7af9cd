#pragma once
// The host's rate controller for one client. It follows Google Congestion Control
// (draft-ietf-rmcat-gcc-02) with its estimate computed at the sender from the client's
// receiver reports: a delay-based rate (TrendlineEstimator + AimdRateControl) and a loss-based
// rate (LossBasedEstimator), the smaller of which is the estimate of the wire's rate; the
// encoder's target is the estimate's media share (mediaRateFor) held between the floor and the
// ceiling, and the pacer runs at kPacingFactor times the target.
//
// Departures from the draft, besides those of the estimator classes: a standing queue (the
// least one-way delay of a report above the least of the last 10 s) longer than
// kStandingQueueLimitNs counts as overuse, so a full drop-tail queue, whose delay no longer
// grows, still brings the rate down; a client that sends no reports is served by
// SignalBasedEstimator (at the ceiling at first, as a host without rate control would),
// an overuse decreases to the rate that arrived over the last kRecentArrivalNs when that is
// lower than over the whole window (a link that just narrowed is followed in one step), the
// delay gradient of a keyframe's burst holds the rate rather than cutting it, and
// when a reporting client falls silent the rate stops rising and follows those signals.
//
// Every value from the wire is checked before use: unknown or forgotten sequence numbers are
// skipped, counts saturate, times that run backwards or leap are dropped, reports closer than
// kMinReportSpacingNs to the last one are ignored. Whatever a report says, the target stays
// within [floor, ceiling].
//
// Not thread-safe: the host's loop thread only.

#include <cstdint>
#include <string>

#include "congestion/aimd_rate_control.hpp"
#include "congestion/arrived_rate.hpp"
#include "congestion/loss_based_estimator.hpp"
#include "congestion/send_history.hpp"
#include "congestion/signal_based_estimator.hpp"
#include "congestion/trendline_estimator.hpp"
#include "wire/rate_feedback.hpp"

namespace ov {

class RateController {
  public:
    static constexpr double kPacingFactor = 2.5;
    static constexpr double kFramesPerSecond = 60;

    // The estimate is of what the wire carries. The encoder's share of it leaves room for the
    // parity (one fragment per 8, and at least one per frame) and the headers of every
    // datagram (61 bytes), at 60 frames a second: 71 % at 1.4 Mbit/s, 83 % at 15.
    static int64_t mediaRateFor(int64_t wireBitsPerSecond);
    static constexpr int64_t kStandingQueueLimitNs = 30'000'000;
    static constexpr int64_t kMinReportSpacingNs = 5'000'000;
    static constexpr int64_t kReportsMissingNs = 1'000'000'000;   // then reports have stopped
    static constexpr int64_t kFirstReportWaitNs = 1'000'000'000;  // else a client without them
    static constexpr int64_t kMaxArrivalSpanNs = 10'000'000'000;  // of one report
    static constexpr int64_t kBaseDelayWindowNs = 5'000'000'000;  // two of these: 10 s
    static constexpr int64_t kRecentArrivalNs = 200'000'000;      // an overuse decreases to this

    struct Config {
        int64_t minBitsPerSecond = 500'000;
        int64_t maxBitsPerSecond = 15'000'000;
        int64_t startBitsPerSecond = 3'200'000;  // on the wire: 2.4 Mbit/s for the encoder
    };

    enum class Mode { Starting, Reports, ReportsStopped, NoReports };

    // A client that said it sends reports starts at the cautious start rate and waits for
    // them (kFirstReportWaitNs); one that did not is served by its signals from the ceiling.
    RateController(Config config, int64_t nowNs, bool expectReports = true);

    // One decoded report of the admitted client, with the history of what was sent to it.
    void onReport(const ReceiverReport& report, const SendHistory& history, int64_t nowNs);
    void onDatagramsSent(uint64_t count) { signals_.onDatagramsSent(count); }
    void onResendsRequested(uint64_t fragments) { signals_.onResendsRequested(fragments); }
    void onKeyframeRequest(int64_t nowNs);
    // A keyframe of sizeBytes went into the pacer: the burst it makes is the host's own, so
    // the delay gradient it causes holds the rate instead of cutting it (a standing queue
    // still cuts it) until the keyframe has had time to drain.
    void onKeyframeQueued(size_t sizeBytes, int64_t nowNs);
    // The pacer dropped its queue: the encoder outran the link by far.
    void onPacerOverflow(int64_t nowNs);
    // Every few tens of ms: notices reports that stopped or never came.
    void tick(int64_t nowNs);

    int64_t targetBitsPerSecond() const { return target_; }
    int64_t estimateBitsPerSecond() const { return estimate_; }
    int64_t pacingBitsPerSecond() const;
    Mode mode() const { return mode_; }
    // What set the last change: "delay", "loss", "queue", "signals", "start".
    const char* reason() const { return reason_; }

    // What the last reports showed, for logs and tests.
    int64_t standingQueueNs() const { return standingQueueNs_; }
    double lossFraction() const { return loss_.lastLossFraction(); }
    uint64_t reportsIgnored() const { return reportsIgnored_; }

  private:
    int64_t ingestArrivals(const ReceiverReport& report, const SendHistory& history, int64_t nowNs);
    void updateLoss(const ReceiverReport& report, const SendHistory& history, int64_t queueNs,
                    int64_t nowNs);
    void trackBaseDelay(int64_t delayNs, int64_t nowNs);
    void combine(const char* reason);

    const Config config_;
    TrendlineEstimator trendline_;
    AimdRateControl aimd_;
    LossBasedEstimator loss_;
    SignalBasedEstimator signals_;
    ArrivedRate arrived_;

    Mode mode_ = Mode::Starting;
    int64_t startedAt_;
    int64_t lastReportAt_ = 0;
    bool haveReport_ = false;
    uint32_t lastReportNumber_ = 0;
    uint32_t lastDatagrams_ = 0;
    uint64_t lastHighest_ = 0;
    bool haveCounts_ = false;

    // Windowed minimum of the one-way delay (client clock minus host clock, ns).
    int64_t baseDelayCurrent_ = 0, baseDelayPrevious_ = 0;
    bool haveBaseCurrent_ = false, haveBasePrevious_ = false;
    int64_t baseWindowStart_ = 0;
    int64_t standingQueueNs_ = 0;
    int64_t rttNs_ = 100'000'000;
    int64_t keyframeDrainsAt_ = 0;
    bool keyframeDraining_ = false;

    int64_t target_;
    int64_t estimate_;
    const char* reason_ = "start";
    uint64_t reportsIgnored_ = 0;
};

}  // namespace ov

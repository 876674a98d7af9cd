/*
 * Turns a client's receiver reports, or its requests when it sends none, into one target rate.
 * onReport matches arrivals with the send history, updates the loss-based rate, then the
 * delay-based one; combine takes the lower of the two and converts it to the media share. mode_
 * decides which estimators combine reads: tick moves it on when reports are late or absent, and an
 * accepted report brings it back. A changed estimator reaches target_ only through combine.
 */
#include "congestion/rate_controller.hpp"

#include <algorithm>
#include <limits>

namespace ov {

namespace {

constexpr int64_t kEstimateHeadroom = 2;  // the estimate may show up to twice the ceiling
constexpr uint64_t kMaxExpectedPerReport = 1u << 20;
constexpr double kRttSmoothing = 0.1;
constexpr int64_t kMaxRttNs = 2'000'000'000;
constexpr double kOverflowCut = 0.5;
constexpr int64_t kMaxKeyframeHoldNs = 1'000'000'000;
constexpr int64_t kKeyframeHoldExtraNs = 100'000'000;

// Subtracts as unsigned, where wrapping is defined; signed overflow is not. The two clocks need
// not share an origin, so differences may be large or negative.
int64_t wrappingDifference(uint64_t a, uint64_t b) {
    return static_cast<int64_t>(a - b);
}

}  // namespace

// aimd_ and loss_ work in wire rates, so their ceiling lies above the media ceiling, which combine
// applies later. loss_ starts at its top, so it does not hold the estimate down before loss is
// seen.
RateController::RateController(Config config, int64_t nowNs, bool expectReports)
    : config_(config),
      aimd_(config.startBitsPerSecond, config.minBitsPerSecond,
            config.maxBitsPerSecond * kEstimateHeadroom),
      loss_(config.maxBitsPerSecond * kEstimateHeadroom, config.minBitsPerSecond,
            config.maxBitsPerSecond * kEstimateHeadroom),
      signals_(config.maxBitsPerSecond, config.minBitsPerSecond, config.maxBitsPerSecond),
      startedAt_(nowNs),
      target_(0),
      estimate_(0) {
    if (!expectReports)
        mode_ = Mode::NoReports;
    combine("start");
}

int64_t RateController::mediaRateFor(int64_t wireBitsPerSecond) {
    constexpr double kPayload = 1'100, kParity = 1'102, kHeaders = 61, kGroup = 8;
    // The wire bytes of a frame of f media bytes, with fragment counts taken as their mean
    // over frame sizes: n = f / P + 1/2 data fragments and n / g + 1/2 parity fragments.
    auto wireOf = [&](double f) {
        const double data = f / kPayload + 0.5;
        const double parity = data / kGroup + 0.5;
        return f + parity * kParity + (data + parity) * kHeaders;
    };
    const double wireFrame =
        static_cast<double>(std::max<int64_t>(wireBitsPerSecond, 0)) / 8.0 / kFramesPerSecond;
    double media = wireFrame * 0.8;
    // At 4.8 Mbit/s a frame has 10,000 wire bytes. The first guess of 8,000 media bytes would need
    // about 10,186, so it is scaled to about 7,854, and further rounds settle near 7,844.
    for (int i = 0; i < 4; ++i)  // converges fast: the share changes slowly with the size
        media = std::max(0.0, media * wireFrame / std::max(wireOf(media), 1.0));
    return static_cast<int64_t>(media * 8.0 * kFramesPerSecond);
}

int64_t RateController::pacingBitsPerSecond() const {
    return static_cast<int64_t>(static_cast<double>(target_) * kPacingFactor);
}

void RateController::onReport(const ReceiverReport& report, const SendHistory& history,
                              int64_t nowNs) {
    if (haveReport_ && nowNs >= lastReportAt_ && nowNs - lastReportAt_ < kMinReportSpacingNs) {
        ++reportsIgnored_;
        return;
    }
    // The signed difference lets the number wrap: 2 after 0xFFFFFFFF gives 3 and is accepted.
    if (haveReport_ && static_cast<int32_t>(report.reportNumber - lastReportNumber_) <= 0) {
        ++reportsIgnored_;  // a repeat or one overtaken by a later report
        return;
    }
    haveReport_ = true;
    lastReportNumber_ = report.reportNumber;
    lastReportAt_ = nowNs;
    mode_ = Mode::Reports;

    // Must run before updateLoss, which needs this report's queueing delay, and before the
    // trendline's usage is read. -1 means that no arrival matched; the loss update then takes the
    // delay as 0.
    const int64_t queueNs = ingestArrivals(report, history, nowNs);
    updateLoss(report, history, std::max<int64_t>(queueNs, 0), nowNs);
    BandwidthUsage usage = trendline_.usage();
    if (usage == BandwidthUsage::Overusing && keyframeDraining_ && nowNs < keyframeDrainsAt_)
        usage = BandwidthUsage::Underusing;  // holds the rate: the burst was the host's own
    const char* why = "delay";
    // Tested after the keyframe hold, so a standing queue overrides it.
    if (queueNs > kStandingQueueLimitNs) {
        usage = BandwidthUsage::Overusing;
        why = "queue";
    }
    std::optional<int64_t> arrived = arrived_.bitsPerSecond();
    if (usage == BandwidthUsage::Overusing && arrived) {
        if (const std::optional<int64_t> recent = arrived_.bitsPerSecond(kRecentArrivalNs))
            arrived = std::min(*arrived, *recent);
    }
    aimd_.update(usage, arrived, rttNs_, nowNs);
    combine(loss_.bitsPerSecond() < aimd_.bitsPerSecond() ? "loss" : why);
}

int64_t RateController::ingestArrivals(const ReceiverReport& report, const SendHistory& history,
                                       int64_t nowNs) {
    int64_t leastDelay = std::numeric_limits<int64_t>::max();
    int64_t newestSend = std::numeric_limits<int64_t>::min();
    for (const ReportArrival& a : report.arrivals) {
        const int64_t offsetNs = static_cast<int64_t>(a.arrivalOffsetUs) * 1000;
        if (offsetNs > kMaxArrivalSpanNs)
            continue;
        const std::optional<SentDatagram> sent =
            history.find(report.baseSequence + a.sequenceOffset);
        if (!sent)
            continue;  // never sent, or too long ago to be remembered
        // Unsigned arithmetic: a base time from the wire may be anything.
        const int64_t arrival = static_cast<int64_t>(report.baseArrivalNs + uint64_t(offsetNs));
        trendline_.onPacket(sent->sendTimeNs, arrival);
        arrived_.add(arrival, sent->sizeBytes);
        // This delay contains the unknown offset between the two clocks; subtracting the base
        // delay later cancels it.
        leastDelay =
            std::min(leastDelay, wrappingDifference(uint64_t(arrival), uint64_t(sent->sendTimeNs)));
        newestSend = std::max(newestSend, sent->sendTimeNs);
    }
    // Without a match the round trip, base delay and standing queue stay as they were.
    if (newestSend == std::numeric_limits<int64_t>::min())
        return -1;
    const int64_t rttSample = std::clamp<int64_t>(nowNs - newestSend, 0, kMaxRttNs);
    // A tenth of each sample goes in: 100 ms and a sample of 50 ms give 95 ms.
    rttNs_ = static_cast<int64_t>((1 - kRttSmoothing) * double(rttNs_) +
                                  kRttSmoothing * double(rttSample));
    // Takes this report in first, so the base is never above leastDelay and a new low reads as an
    // empty queue.
    trackBaseDelay(leastDelay, nowNs);
    const int64_t base =
        haveBasePrevious_ ? std::min(baseDelayCurrent_, baseDelayPrevious_) : baseDelayCurrent_;
    standingQueueNs_ = std::clamp<int64_t>(wrappingDifference(uint64_t(leastDelay), uint64_t(base)),
                                           0, kMaxArrivalSpanNs);
    return standingQueueNs_;
}

void RateController::trackBaseDelay(int64_t delayNs, int64_t nowNs) {
    // The minimum covers the current window and the one before, so an old low is forgotten without
    // storing samples. A low of 20 ms still counts through the next window, even if the delay
    // there stays at 25 ms, and goes when that window is replaced.
    if (!haveBaseCurrent_ || nowNs - baseWindowStart_ > kBaseDelayWindowNs ||
        nowNs < baseWindowStart_) {
        if (haveBaseCurrent_) {
            baseDelayPrevious_ = baseDelayCurrent_;
            haveBasePrevious_ = true;
        }
        baseDelayCurrent_ = delayNs;
        haveBaseCurrent_ = true;
        baseWindowStart_ = nowNs;
        return;
    }
    baseDelayCurrent_ = std::min(baseDelayCurrent_, delayNs);
}

void RateController::updateLoss(const ReceiverReport& report, const SendHistory& history,
                                int64_t queueNs, int64_t nowNs) {
    const uint64_t sentHighest = history.highest().value_or(0);
    // Sequence numbers beyond what was sent would count as lost, so the report's claim is capped.
    const uint64_t highest = std::min(report.highestSequence, sentHighest);
    // The counts are cumulative, so the first report only sets the baseline.
    if (!haveCounts_) {
        lastHighest_ = highest;
        lastDatagrams_ = report.datagramsReceived;
        haveCounts_ = true;
        return;
    }
    // Returning before lastDatagrams_ moves leaves the datagrams received meanwhile to be counted
    // with the next advance.
    if (highest <= lastHighest_)
        return;
    const uint64_t expected = std::min<uint64_t>(highest - lastHighest_, kMaxExpectedPerReport);
    // The 32-bit counter may wrap: from 4,294,967,290 to 10 is 16 received, and with 20 expected
    // that makes 4 lost.
    const int32_t receivedDelta = static_cast<int32_t>(report.datagramsReceived - lastDatagrams_);
    const uint64_t received = receivedDelta > 0 ? static_cast<uint64_t>(receivedDelta) : 0;
    const uint64_t lost = expected > received ? expected - received : 0;
    lastHighest_ = highest;
    lastDatagrams_ = report.datagramsReceived;
    // aimd_ has not yet taken in this report, so a loss cut compares with its previous rate.
    loss_.onFeedback(expected, lost, queueNs, aimd_.bitsPerSecond(), nowNs);
}

void RateController::onKeyframeQueued(size_t sizeBytes, int64_t nowNs) {
    const int64_t rate =
        std::max<int64_t>(arrived_.bitsPerSecond().value_or(target_), config_.minBitsPerSecond);
    // 100,000 bytes at 4 Mbit/s take 200 ms; with a 50 ms round trip the hold lasts 350 ms.
    const int64_t drainNs =
        static_cast<int64_t>(static_cast<double>(sizeBytes) * 8e9 / double(rate));
    keyframeDrainsAt_ =
        nowNs + std::min<int64_t>(drainNs, kMaxKeyframeHoldNs) + rttNs_ + kKeyframeHoldExtraNs;
    keyframeDraining_ = true;
}

void RateController::onKeyframeRequest(int64_t nowNs) {
    if (mode_ != Mode::NoReports && mode_ != Mode::ReportsStopped)
        return;  // the reports say more than a request does
    signals_.onKeyframeRequest(nowNs);
    combine("signals");
}

void RateController::onPacerOverflow(int64_t nowNs) {
    // Both the delay-based and the signal-based rate are cut, so the overflow counts whichever
    // mode is active.
    aimd_.cut(kOverflowCut, nowNs);
    signals_.setRate(
        static_cast<int64_t>(static_cast<double>(signals_.bitsPerSecond()) * kOverflowCut));
    combine("queue");
}

void RateController::tick(int64_t nowNs) {
    if (mode_ == Mode::Starting && nowNs - startedAt_ >= kFirstReportWaitNs) {
        // A client without reports: served at the ceiling, as before rate control, until
        // its resends and keyframe requests say otherwise.
        mode_ = Mode::NoReports;
        signals_.setRate(config_.maxBitsPerSecond);
        combine("signals");
    }
    if (mode_ == Mode::Reports && nowNs - lastReportAt_ > kReportsMissingNs) {
        mode_ = Mode::ReportsStopped;
        // The signals take over from the current target, so the switch itself does not make the
        // rate jump.
        signals_.setRate(target_);
    }
    const bool bySignals = mode_ == Mode::NoReports || mode_ == Mode::ReportsStopped;
    signals_.tick(nowNs, mode_ == Mode::NoReports);
    if (bySignals)
        combine("signals");
}

void RateController::combine(const char* reason) {
    int64_t estimate;
    int64_t media;
    if (mode_ == Mode::NoReports || mode_ == Mode::ReportsStopped) {
        estimate = media = signals_.bitsPerSecond();  // the signals speak of the target itself
    } else {
        estimate = std::min(aimd_.bitsPerSecond(), loss_.bitsPerSecond());
        media = mediaRateFor(estimate);
    }
    const int64_t target = std::clamp(media, config_.minBitsPerSecond, config_.maxBitsPerSecond);
    // The reason changes only with the target, so reason() still names the last real move after
    // calls that change nothing.
    if (target != target_)
        reason_ = reason;
    estimate_ = estimate;
    target_ = target;
}

}  // namespace ov

#include "session/session_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace ov {

namespace {

constexpr double kBitsPerMegabit = 1e6;
constexpr double kP95 = 0.95;

// One printf-style line; the longest formatted here stays far below the buffer.
template <class... Args>
std::string format(const char* fmt, Args... args) {
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    if (n < 0)
        return {};
    return std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

}  // namespace

SeriesSummary summarizeSeries(const std::vector<double>& samples) {
    SeriesSummary s;
    s.n = samples.size();
    if (s.n == 0)
        return s;
    std::vector<double> sorted(samples);
    std::sort(sorted.begin(), sorted.end());
    s.avg = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(s.n);
    s.p50 = sorted[s.n / 2];
    const auto p95 = static_cast<size_t>(std::floor(kP95 * static_cast<double>(s.n)));
    s.p95 = sorted[std::min(s.n - 1, p95)];
    s.max = sorted[s.n - 1];
    return s;
}

std::string formatStatsLine(const StatsLineInput& in) {
    std::string line = format(
        "%3d fps %5.1f Mbps  e2e %5.1f ms (p95 %5.1f)  enc %4.1f net %4.1f rtt %5.1f  fec %d "
        "nack %d skip %d",
        static_cast<int>(in.frames), static_cast<double>(in.bytes) * 8 / kBitsPerMegabit,
        in.endToEnd.avg, in.endToEnd.p95, in.encode.avg, in.network.avg, in.rtt.avg,
        static_cast<int>(in.repairs.repaired), static_cast<int>(in.repairs.nacksRequested),
        static_cast<int>(in.repairs.framesDropped));
    if (in.targetBitsPerSecond != 0)
        line += format("  rate %.1f/%.1f Mbps",
                       static_cast<double>(in.targetBitsPerSecond) / kBitsPerMegabit,
                       static_cast<double>(in.estimateBitsPerSecond) / kBitsPerMegabit);
    if (in.relay)
        line += "  [relay]";
    return line;
}

std::string formatDelivery(double bitsPerSecond, uint32_t slowSeconds) {
    return format("delivered %.2f Mbps \xC2\xB7 below %d fps for %d s\n",
                  bitsPerSecond / kBitsPerMegabit, static_cast<int>(kSlowFrameRate),
                  static_cast<int>(slowSeconds));
}

std::string formatSummary(const SeriesSummary& endToEnd, const SeriesSummary& encode,
                          const SeriesSummary& network, const SeriesSummary& rtt,
                          const RepairCounters& repairs, uint32_t keyframeRequests) {
    std::string text;
    const std::pair<const char*, const SeriesSummary*> rows[] = {
        {"end-to-end", &endToEnd}, {"encode", &encode}, {"network", &network}, {"rtt", &rtt}};
    for (const auto& [label, s] : rows)
        text += format("%-11s avg %6.2f  p50 %6.2f  p95 %6.2f  max %6.2f ms  (n=%zu)\n", label,
                       s->avg, s->p50, s->p95, s->max, s->n);
    // The separators are U+00B7 MIDDLE DOT in UTF-8.
    text += format(
        "FEC repairs %d \xC2\xB7 NACKs %d \xC2\xB7 skipped %d \xC2\xB7 gave up %d \xC2\xB7 "
        "keyframe requests %d\n",
        static_cast<int>(repairs.repaired), static_cast<int>(repairs.nacksRequested),
        static_cast<int>(repairs.framesDropped), static_cast<int>(repairs.giveUps),
        static_cast<int>(keyframeRequests));
    return text;
}

void SessionStats::record(Series series, double ms, uint64_t now) {
    windows_[index(series)].push_back(ms);
    if (haveConnection_ && now > connectedAt_ && now - connectedAt_ > kSummaryWarmUp)
        summary_[index(series)].push_back(ms);
}

std::string SessionStats::takeLine(const RepairCounters& repairs, bool relay) {
    StatsLineInput in;
    in.frames = frames_;
    in.bytes = bytes_;
    SeriesSummary* targets[] = {&in.endToEnd, &in.encode, &in.network, &in.rtt};
    for (size_t i = 0; i < windows_.size(); ++i) {
        *targets[i] = summarizeSeries(windows_[i]);
        windows_[i].clear();
    }
    in.repairs = repairs;
    in.relay = relay;
    in.targetBitsPerSecond = targetBitsPerSecond_;
    in.estimateBitsPerSecond = estimateBitsPerSecond_;
    lineBytes_ += bytes_;
    ++lineCount_;
    if (frames_ < kSlowFrameRate)
        ++slowSeconds_;
    frames_ = 0;
    bytes_ = 0;
    return formatStatsLine(in);
}

std::string SessionStats::summaryText(const RepairCounters& repairs) const {
    return formatSummary(summarizeSeries(summary_[0]), summarizeSeries(summary_[1]),
                         summarizeSeries(summary_[2]), summarizeSeries(summary_[3]), repairs,
                         keyframeRequests_) +
           formatDelivery(lineCount_ ? static_cast<double>(lineBytes_) * 8 / lineCount_ : 0.0,
                          slowSeconds_);
}

}  // namespace ov

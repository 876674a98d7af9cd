#pragma once
// The client's connection statistics: per-second windows of latency samples for the status
// line, whole-session series for the summary text, and the byte, frame and repair counters.
//
// Loop thread only (no locking); summaryText may also be read once the loop has stopped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ov {

// Samples recorded before this long after a connection stay out of the summary series.
constexpr uint64_t kSummaryWarmUp = 1'500'000'000;

// avg, p50, p95 and max of a series in milliseconds; all zero for an empty series.
struct SeriesSummary {
    double avg = 0;
    double p50 = 0;
    double p95 = 0;
    double max = 0;
    size_t n = 0;
};

// Sorts a copy: p50 = sorted[n / 2], p95 = sorted[min(n - 1, floor(0.95 n))].
SeriesSummary summarizeSeries(const std::vector<double>& samples);

// The frame assembler's counters as the statistics show them.
struct RepairCounters {
    uint32_t repaired = 0;        // FEC repairs
    uint32_t nacksRequested = 0;  // NACK entries
    uint32_t framesDropped = 0;   // skipped
    uint32_t giveUps = 0;         // gave up
};

// One second of traffic, as the status line reads it.
struct StatsLineInput {
    uint32_t frames = 0;
    uint64_t bytes = 0;
    SeriesSummary endToEnd, encode, network, rtt;
    RepairCounters repairs;
    bool relay = false;
    // The host's rate status, when it sends one (0: none heard).
    uint64_t targetBitsPerSecond = 0;
    uint64_t estimateBitsPerSecond = 0;
};

// "%3d fps %5.1f Mbps  e2e ...", then "  rate T/E Mbps" (the host's target and estimate) when
// the host told them, and "  [relay]" on a relay path.
std::string formatStatsLine(const StatsLineInput& in);

// The four series lines and the counter line of the summary text.
std::string formatSummary(const SeriesSummary& endToEnd, const SeriesSummary& encode,
                          const SeriesSummary& network, const SeriesSummary& rtt,
                          const RepairCounters& repairs, uint32_t keyframeRequests);

// The summary's delivery line: the mean bit rate received and the seconds (statistics lines)
// that showed fewer than kSlowFrameRate frames.
constexpr uint32_t kSlowFrameRate = 30;
std::string formatDelivery(double bitsPerSecond, uint32_t slowSeconds);

enum class Series { EndToEnd = 0, Encode = 1, Network = 2, Rtt = 3 };

class SessionStats {
  public:
    // The connection time of the last accepted AuthResult; starts the summary warm-up.
    void connected(uint64_t now) {
        connectedAt_ = now;
        haveConnection_ = true;
    }

    // A sample in milliseconds, recorded at time now.
    void record(Series series, double ms, uint64_t now);
    void addBytes(uint64_t n) { bytes_ += n; }
    void addFrame() { ++frames_; }
    void addKeyframeRequest() { ++keyframeRequests_; }
    uint32_t keyframeRequests() const { return keyframeRequests_; }
    // The host's latest rate status.
    void setHostRate(uint64_t targetBitsPerSecond, uint64_t estimateBitsPerSecond) {
        targetBitsPerSecond_ = targetBitsPerSecond;
        estimateBitsPerSecond_ = estimateBitsPerSecond;
    }

    // The once-a-second line: summarises and empties the windows, zeroes frames and bytes.
    std::string takeLine(const RepairCounters& repairs, bool relay);
    // The whole-session text; the series stay as they are.
    std::string summaryText(const RepairCounters& repairs) const;

    const std::vector<double>& window(Series s) const { return windows_[index(s)]; }
    const std::vector<double>& series(Series s) const { return summary_[index(s)]; }
    uint32_t frames() const { return frames_; }
    uint64_t bytes() const { return bytes_; }

  private:
    static size_t index(Series s) { return static_cast<size_t>(s); }

    std::array<std::vector<double>, 4> windows_;  // emptied by every line
    std::array<std::vector<double>, 4> summary_;  // never emptied
    uint64_t bytes_ = 0;
    uint32_t frames_ = 0;
    uint32_t keyframeRequests_ = 0;
    uint64_t targetBitsPerSecond_ = 0;
    uint64_t estimateBitsPerSecond_ = 0;
    uint64_t lineBytes_ = 0;  // over every line, for the summary's mean rate
    uint32_t lineCount_ = 0;
    uint32_t slowSeconds_ = 0;
    uint64_t connectedAt_ = 0;
    bool haveConnection_ = false;
};

}  // namespace ov

/*
 * Computes when datagrams leave a rate-limited link, without waiting or sending anything itself.
 * admit first drops the departed entries from the queue, compares the bytes still waiting with the
 * limit, then lets finishNs walk the rate schedule to get the departure time. busyUntilNs_ chains
 * the datagrams: one starts when its predecessor has left, so start and departure times do not
 * fall along the queue. Both forget and queuedBytes rely on that order to stop early.
 */
#include "tests/support/bottleneck_link.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace ov::test {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr double kBitsPerByte = 8.0;
constexpr double kBitsPerMbit = 1e6;
constexpr double kMaxSeconds = 1e6;  // eleven days: any run of the tools ends well before
constexpr double kMaxMbit = 1e5;     // 100 Gbit/s

double parseDecimal(std::string_view text, const std::string& what) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "5x" fails. Writing the test as !(value >= 0) also turns
    // away NaN, which from_chars accepts; infinity passes here and is caught by the caller's range
    // check.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(value >= 0))
        throw std::invalid_argument(what + " \"" + std::string(text) + "\" is not a number >= 0");
    return value;
}

}  // namespace

std::vector<RateStep> parseRateSchedule(std::string_view text) {
    std::vector<RateStep> steps;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t colon = item.find(':');
        // An empty text or a trailing comma leaves an empty item, which has no colon and so ends
        // up here too.
        if (colon == std::string_view::npos)
            throw std::invalid_argument("rate schedule step \"" + std::string(item) +
                                        "\" is not SECONDS:MBIT");
        const double seconds = parseDecimal(item.substr(0, colon), "seconds");
        const double mbit = parseDecimal(item.substr(colon + 1), "Mbit/s");
        // Must come before the rounding below: within these limits the products reach at most 1e15
        // ns and 1e11 bit/s, which fit int64.
        if (seconds > kMaxSeconds || mbit > kMaxMbit)
            throw std::invalid_argument("rate schedule step \"" + std::string(item) +
                                        "\" is out of range");
        const RateStep step{std::llround(seconds * kNsPerSecond),
                            std::llround(mbit * kBitsPerMbit)};
        if (!steps.empty() && step.atNs <= steps.back().atNs)
            throw std::invalid_argument("rate schedule times must rise");
        steps.push_back(step);
        if (comma == std::string_view::npos)
            return steps;
        text.remove_prefix(comma + 1);
    }
}

BottleneckLink::BottleneckLink(LinkConfig config, int64_t startNs)
    : config_(std::move(config)), startNs_(startNs), busyUntilNs_(startNs) {}

// busyUntilNs_ and the counters carry on, so the next datagram still waits for the old backlog,
// while the new queue limit already applies to it.
void BottleneckLink::reconfigure(LinkConfig config, int64_t nowNs) {
    config_ = std::move(config);
    startNs_ = nowNs;
}

int64_t BottleneckLink::bitsPerSecondAt(int64_t nowNs) const {
    int64_t rate = config_.bitsPerSecond;
    for (const RateStep& s : config_.schedule) {
        // A step counts from its exact time on. Stopping at the first one ahead needs the schedule
        // in rising order.
        if (startNs_ + s.atNs > nowNs)
            break;
        rate = s.bitsPerSecond;
    }
    return std::max<int64_t>(rate, 0);
}

void BottleneckLink::forget(int64_t nowNs) {
    while (!queue_.empty() && queue_.front().departNs <= nowNs) {
        queuedTotalBytes_ -= queue_.front().bytes;
        queue_.pop_front();
    }
}

size_t BottleneckLink::queuedBytes(int64_t nowNs) {
    forget(nowNs);
    // What has started onto the link is no longer waiting; all of it is at the front.
    size_t waiting = queuedTotalBytes_;
    // Three 1000-byte datagrams admitted at once at 4 Mbit/s start at 0, 2 and 4 ms: 2000 bytes
    // wait at 0 ms, 1000 at 2 ms.
    for (const Queued& q : queue_) {
        if (q.startNs > nowNs)
            break;
        waiting -= q.bytes;
    }
    return waiting;
}

int64_t BottleneckLink::queueLimitBytes(int64_t nowNs) const {
    if (config_.queueBytes > 0)
        return config_.queueBytes;
    const int64_t rate = bitsPerSecondAt(nowNs);
    // Without a rate, a queue given as time has no size in bytes, so nothing is refused.
    if (rate == 0)
        return std::numeric_limits<int64_t>::max();
    // 100 ms at 4 Mbit/s is 50,000 bytes. The product is taken in double because at 100 Gbit/s it
    // is 1e19, beyond int64.
    return static_cast<int64_t>(double(config_.queueNs) * double(rate) / kBitsPerByte /
                                double(kNsPerSecond));
}

// Sends the bits piece by piece between rate changes. 12,000 bits at 4 Mbit/s need 3 ms; if the
// rate falls to 2 Mbit/s after 1 ms, 4,000 have left by then and the other 8,000 take 4 ms, so the
// end is at 5 ms.
int64_t BottleneckLink::finishNs(int64_t t, int64_t bits) const {
    const std::vector<RateStep>& steps = config_.schedule;
    size_t next = 0;  // the first step still ahead of t
    while (next < steps.size() && startNs_ + steps[next].atNs <= t)
        ++next;
    while (true) {
        const int64_t rate = next == 0 ? config_.bitsPerSecond : steps[next - 1].bitsPerSecond;
        // An unlimited stretch sends the rest in no time, so a datagram begun at a limited rate
        // ends right at the change.
        if (rate <= 0)
            return t;
        // bits <= 2^20 here, so bits * 1e9 stays far inside int64.
        const int64_t needNs = (bits * kNsPerSecond + rate - 1) / rate;
        if (next == steps.size() || t + needNs <= startNs_ + steps[next].atNs)
            return t + needNs;
        // The rate changes first: send what fits before the change (fewer than `bits`,
        // because that span is shorter than needNs), the rest at the next rate.
        const int64_t boundary = startNs_ + steps[next].atNs;
        bits -= (boundary - t) * rate / kNsPerSecond;
        t = boundary;
        ++next;
    }
}

std::optional<int64_t> BottleneckLink::admit(int64_t nowNs, size_t bytes) {
    const size_t waiting = queuedBytes(nowNs);
    // waiting leaves out the datagram being sent. In a burst of 1000-byte datagrams with
    // queueBytes 10,000, the eleventh finds 9,000 waiting and just fits; the twelfth finds 10,000
    // and is dropped.
    if (waiting > 0 && int64_t(waiting + bytes) > queueLimitBytes(nowNs)) {
        ++counters_.queueDropped;
        counters_.queueDroppedBytes += bytes;
        return std::nullopt;
    }
    // After an idle spell busyUntilNs_ lies in the past, and the datagram starts on arrival;
    // unused link time is not saved up.
    const int64_t startNs = std::max(nowNs, busyUntilNs_);
    const int64_t departNs = finishNs(startNs, int64_t(bytes) * 8);
    busyUntilNs_ = departNs;
    queue_.push_back({startNs, departNs, bytes});
    queuedTotalBytes_ += bytes;
    ++counters_.admitted;
    counters_.admittedBytes += bytes;
    counters_.queueDelayNs = startNs - nowNs;
    counters_.maxQueueDelayNs = std::max(counters_.maxQueueDelayNs, counters_.queueDelayNs);
    counters_.totalQueueDelayNs += counters_.queueDelayNs;
    return departNs;
}

}  // namespace ov::test

/*
 * Turns arrivals into reports whose times are offsets from the first datagram in each. onDatagram
 * cuts a report when an arrival cannot join it or fills it, takeDue cuts it by age, and both close
 * it through finish. The datagram, byte and highest-sequence totals run on from one report to the
 * next.
 */
#include "congestion/report_builder.hpp"

#include <algorithm>
#include <limits>

namespace ov {

std::optional<ReceiverReport> ReportBuilder::onDatagram(uint64_t sequence, size_t sizeBytes,
                                                        int64_t arrivalNs) {
    // Counted before any cut, so a report cut by this arrival includes it in its totals though not
    // in its arrivals.
    ++datagrams_;
    bytes_ += sizeBytes;
    highest_ = std::max(highest_, sequence);
    std::optional<ReceiverReport> done;
    if (open_) {
        // For an older sequence the unsigned subtraction wraps to a huge value; the first test of
        // fits rejects that case.
        const uint64_t offset = sequence - pending_.baseSequence;
        const int64_t arrivalUs = (arrivalNs - static_cast<int64_t>(pending_.baseArrivalNs)) / 1000;
        const bool fits = sequence >= pending_.baseSequence &&
                          offset <= std::numeric_limits<uint16_t>::max() && arrivalUs >= 0 &&
                          arrivalUs <= std::numeric_limits<uint32_t>::max() &&
                          pending_.arrivals.size() < kMaxReportArrivals;
        if (!fits)
            done = finish();
    }
    if (!open_) {
        pending_ = ReceiverReport{};
        pending_.baseSequence = sequence;
        pending_.baseArrivalNs = static_cast<uint64_t>(arrivalNs);
        open_ = true;
        openedAt_ = arrivalNs;
    }
    ReportArrival a;
    a.sequenceOffset = static_cast<uint16_t>(sequence - pending_.baseSequence);
    a.arrivalOffsetUs =
        static_cast<uint32_t>((arrivalNs - static_cast<int64_t>(pending_.baseArrivalNs)) / 1000);
    pending_.arrivals.push_back(a);
    // One call returns at most one report, so a cut made above must not be overwritten here.
    if (!done && pending_.arrivals.size() >= kMaxReportArrivals)
        done = finish();
    return done;
}

std::optional<ReceiverReport> ReportBuilder::takeDue(int64_t nowNs) {
    if (!open_ || nowNs - openedAt_ < kIntervalNs)
        return std::nullopt;
    return finish();
}

ReceiverReport ReportBuilder::finish() {
    ReceiverReport report = std::move(pending_);
    report.reportNumber = nextNumber_++;
    report.datagramsReceived = datagrams_;
    report.bytesReceived = bytes_;
    report.highestSequence = highest_;
    pending_ = ReceiverReport{};
    open_ = false;
    return report;
}

}  // namespace ov

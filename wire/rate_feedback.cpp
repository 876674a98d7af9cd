#include "wire/rate_feedback.hpp"

#include <algorithm>

#include "wire/decode_error.hpp"
#include "wire/header.hpp"

namespace ov {

namespace {

ByteReader bodyOf(std::span<const uint8_t> plain, uint8_t expected) {
    if (readHeaderType(plain.data(), plain.size()) != expected)
        throw DecodeError("unknown packet type");
    return ByteReader(plain, kHeaderSize);
}

}  // namespace

int peekPacketType(std::span<const uint8_t> plain) {
    return hasValidHeader(plain.data(), plain.size()) ? plain[3] : -1;
}

Bytes encodeReceiverReport(const ReceiverReport& report) {
    ByteWriter w;
    putHeader(w, kReceiverReportType);
    w.putU32(report.reportNumber);
    w.putU32(report.datagramsReceived);
    w.putU64(report.bytesReceived);
    w.putU64(report.highestSequence);
    w.putU64(report.baseSequence);
    w.putU64(report.baseArrivalNs);
    const size_t count = std::min(report.arrivals.size(), kMaxReportArrivals);
    w.putU16(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        w.putU16(report.arrivals[i].sequenceOffset);
        w.putU32(report.arrivals[i].arrivalOffsetUs);
    }
    return w.take();
}

ReceiverReport decodeReceiverReport(std::span<const uint8_t> plain) {
    ByteReader r = bodyOf(plain, kReceiverReportType);
    ReceiverReport report;
    report.reportNumber = r.readU32();
    report.datagramsReceived = r.readU32();
    report.bytesReceived = r.readU64();
    report.highestSequence = r.readU64();
    report.baseSequence = r.readU64();
    report.baseArrivalNs = r.readU64();
    const uint16_t count = r.readU16();
    if (count > kMaxReportArrivals)
        throw DecodeError("report count");
    if (r.remaining() < size_t(count) * 6)
        throw DecodeError("truncated");
    report.arrivals.resize(count);
    for (ReportArrival& a : report.arrivals) {
        a.sequenceOffset = r.readU16();
        a.arrivalOffsetUs = r.readU32();
    }
    return report;
}

Bytes encodeRateStatus(const RateStatus& status) {
    ByteWriter w;
    putHeader(w, kRateStatusType);
    w.putU64(status.targetBitsPerSecond);
    w.putU64(status.estimateBitsPerSecond);
    return w.take();
}

RateStatus decodeRateStatus(std::span<const uint8_t> plain) {
    ByteReader r = bodyOf(plain, kRateStatusType);
    RateStatus status;
    status.targetBitsPerSecond = r.readU64();
    status.estimateBitsPerSecond = r.readU64();
    return status;
}

}  // namespace ov

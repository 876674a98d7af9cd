#pragma once
// The two session packets of rate control. They sit outside the base catalogue (types 1 to
// 25): a peer built without rate control drops them as unknown packet types.
//
// ReceiverReport (client to host), type 0x40, body in order:
//   report number, 32-bit; datagrams received, 32-bit (running count, wraps);
//   bytes received, 64-bit (running count); highest sequence number received, 64-bit;
//   base sequence number, 64-bit; base arrival time, 64-bit (client steady-clock ns);
//   count, 16-bit (max kMaxReportArrivals);
//   count x { sequence offset from the base, 16-bit; arrival offset from the base time in
//   microseconds, 32-bit }.
// Sequence numbers are those of the Sealed datagrams the host sent; the host keeps their send
// times, so the report needs none.
//
// RateStatus (host to client), type 0x41, body in order:
//   target bit rate, 64-bit (bits per second); estimate, 64-bit (bits per second).
// Extra bytes behind either body are ignored, so fields may be appended later.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wire/byte_codec.hpp"

namespace ov {

constexpr uint8_t kReceiverReportType = 0x40;
constexpr uint8_t kRateStatusType = 0x41;
constexpr size_t kMaxReportArrivals = 160;  // 6 bytes each: a report stays under 1,100 bytes

struct ReportArrival {
    uint16_t sequenceOffset = 0;
    uint32_t arrivalOffsetUs = 0;
    bool operator==(const ReportArrival&) const = default;
};

struct ReceiverReport {
    uint32_t reportNumber = 0;
    uint32_t datagramsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t highestSequence = 0;
    uint64_t baseSequence = 0;
    uint64_t baseArrivalNs = 0;
    std::vector<ReportArrival> arrivals;  // cut to kMaxReportArrivals on encoding
    bool operator==(const ReceiverReport&) const = default;
};

struct RateStatus {
    uint64_t targetBitsPerSecond = 0;
    uint64_t estimateBitsPerSecond = 0;
    bool operator==(const RateStatus&) const = default;
};

// The type byte of a session packet with a valid header, or -1.
int peekPacketType(std::span<const uint8_t> plain);

Bytes encodeReceiverReport(const ReceiverReport& report);
// Throws DecodeError: the header errors, "unknown packet type" for another type, "truncated",
// "report count" for a count above kMaxReportArrivals.
ReceiverReport decodeReceiverReport(std::span<const uint8_t> plain);

Bytes encodeRateStatus(const RateStatus& status);
// Throws DecodeError as above (no count).
RateStatus decodeRateStatus(std::span<const uint8_t> plain);

}  // namespace ov

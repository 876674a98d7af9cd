#include "wire/rate_feedback.hpp"

#include <gtest/gtest.h>

#include "wire/decode_error.hpp"
#include "wire/test_hex.hpp"

namespace ov {
namespace {

using test::hex;

TEST(RateFeedback, LayoutsBothWays) {
    ReceiverReport report;
    report.reportNumber = 1;
    report.datagramsReceived = 5;
    report.bytesReceived = 0x1000;
    report.highestSequence = 4;
    report.baseSequence = 2;
    report.baseArrivalNs = 7;
    report.arrivals = {{0, 0}, {2, 1000}};
    const Bytes reportBytes =
        hex("4F560140 00000001 00000005 0000000000001000 0000000000000004 0000000000000002 "
            "0000000000000007 0002 0000 00000000 0002 000003E8");
    EXPECT_EQ(encodeReceiverReport(report), reportBytes);
    EXPECT_EQ(decodeReceiverReport(reportBytes), report);

    const RateStatus status{15'000'000, 22'500'000};
    const Bytes statusBytes = hex("4F560141 0000000000E4E1C0 00000000015752A0");
    EXPECT_EQ(encodeRateStatus(status), statusBytes);
    EXPECT_EQ(decodeRateStatus(statusBytes), status);
    Bytes longer = statusBytes;
    longer.push_back(0x99);  // a field appended later is ignored
    EXPECT_EQ(decodeRateStatus(longer), status);
    EXPECT_EQ(peekPacketType(statusBytes), int(kRateStatusType));
    EXPECT_EQ(peekPacketType(hex("4F5602")), -1);
}

TEST(RateFeedback, EncodingCutsTheArrivalsAndDecodingRefusesMore) {
    ReceiverReport report;
    report.arrivals.resize(kMaxReportArrivals + 40);
    Bytes bytes = encodeReceiverReport(report);
    EXPECT_EQ(decodeReceiverReport(bytes).arrivals.size(), kMaxReportArrivals);
    bytes[45] = uint8_t(kMaxReportArrivals + 1);  // the count's low byte
    bytes.resize(bytes.size() + 6);
    try {
        decodeReceiverReport(bytes);
        FAIL() << "a count above the cap decoded";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "report count");
    }
}

TEST(RateFeedback, BadInputIsADecodeError) {
    const struct {
        const char* hex;
        const char* error;
    } cases[] = {
        {"4F560141 0000000000E4E1C0 0000", "truncated"},
        {"4F560140 00000001", "truncated"},
        {"4F560140 00000001 00000005 0000000000001000 0000000000000004 0000000000000002 "
         "0000000000000007 0002 0000 00000000 0002",
         "truncated"},
        {"4F560104", "unknown packet type"},
        {"4F570141", "bad magic"},
        {"4F560241", "bad version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const Bytes bytes = hex(c.hex);
        const bool isReport = bytes.size() > 3 && bytes[3] == kReceiverReportType;
        try {
            if (isReport)
                decodeReceiverReport(bytes);
            else
                decodeRateStatus(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace ov

// The host's rate control as a session sees it: how each kind of client starts, whose
// receiver reports count, and that absurd ones keep the rate within its bounds.

#include <gtest/gtest.h>

#include "session/host_test_support.hpp"
#include "wire/rate_feedback.hpp"

namespace ov {
namespace {

using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

struct RateView {
    bool present = false;
    RateController::Mode mode = RateController::Mode::Starting;
    int64_t target = 0;
    uint64_t ignored = 0;
};

RateView rateOf(TestHost& host) {
    RateView v;
    host.onLoop([&](HostSession::Impl& impl) {
        if (!impl.congestion.controller)
            return;
        v.present = true;
        v.mode = impl.congestion.controller->mode();
        v.target = impl.congestion.controller->targetBitsPerSecond();
        v.ignored = impl.congestion.controller->reportsIgnored();
    });
    return v;
}

bool admitWithReports(ScriptedClient& client) {
    if (!client.handshake())
        return false;
    Packet auth;
    auth.type = uint8_t(PacketType::Auth);
    auth.pin = kTestPin;
    auth.codecs = 1;
    auth.receiverReports = true;
    client.sendPacket(auth);
    const std::optional<Packet> result = client.nextPacket(PacketType::AuthResult);
    return result && result->accepted;
}

Bytes absurdReport(uint32_t number) {
    ReceiverReport r;
    r.reportNumber = number;
    r.datagramsReceived = UINT32_MAX;
    r.bytesReceived = UINT64_MAX;
    r.highestSequence = UINT64_MAX;
    r.baseSequence = 0;
    r.baseArrivalNs = UINT64_MAX - 5;
    for (uint16_t i = 0; i < kMaxReportArrivals; ++i)
        r.arrivals.push_back({uint16_t(i * 400), UINT32_MAX - i});
    return encodeReceiverReport(r);
}

TEST(HostRateControl, AClientThatReportsStartsCautiouslyOneThatDoesNotAtTheCeiling) {
    TestHost host;
    ScriptedClient plain(host.port());
    ASSERT_TRUE(plain.connect(kTestPin));
    RateView v = rateOf(host);
    ASSERT_TRUE(v.present);
    EXPECT_EQ(v.mode, RateController::Mode::NoReports);
    EXPECT_EQ(v.target, 15'000'000);

    ScriptedClient reporting(host.port());
    ASSERT_TRUE(admitWithReports(reporting));
    v = rateOf(host);
    EXPECT_EQ(v.mode, RateController::Mode::Starting);
    EXPECT_LT(v.target, 3'000'000);
    EXPECT_GE(v.target, 500'000);
}

TEST(HostRateControl, OnlyTheAdmittedClientsReportsCountAndNoneLeavesTheBounds) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(admitWithReports(client));
    const int64_t start = rateOf(host).target;

    // A peer that passed the handshake but not the PIN, flooding absurd reports.
    ScriptedClient stranger(host.port());
    ASSERT_TRUE(stranger.handshake());
    for (uint32_t n = 1; n <= 200; ++n)
        stranger.sendPlain(absurdReport(n));
    ASSERT_TRUE(stranger.sync());
    RateView v = rateOf(host);
    EXPECT_EQ(v.mode, RateController::Mode::Starting) << "the stranger's reports were read";
    EXPECT_EQ(v.target, start);

    // The client's own absurd flood is read, and ignored where it repeats too fast.
    for (uint32_t n = 1; n <= 200; ++n)
        client.sendPlain(absurdReport(n));
    // And reports cut short or with too many entries are dropped undecoded.
    Bytes cut = absurdReport(500);
    cut.resize(cut.size() / 2);
    client.sendPlain(cut);
    Bytes counted = absurdReport(501);
    counted[44] = 0xFF;  // the count's high byte: above the most a report holds
    client.sendPlain(counted);
    ASSERT_TRUE(client.sync());
    v = rateOf(host);
    EXPECT_EQ(v.mode, RateController::Mode::Reports);
    EXPECT_GT(v.ignored, 0u);
    EXPECT_GE(v.target, 500'000);
    EXPECT_LE(v.target, 15'000'000);
    EXPECT_EQ(host.state().currentClient.has_value(), true) << "the session goes on";
}

}  // namespace
}  // namespace ov

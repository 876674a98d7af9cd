#include "net/signal_close_reason.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(SignalCloseReasonTest, TextsAreExact) {
    const std::pair<std::string, std::string> cases[] = {
        {sessionOpenFailedReason(), "WinHttpOpen failed"},
        {unreachableReason(12029), "cannot reach signaling server (error 12029)"},
        {unreachableReason(111), "cannot reach signaling server (error 111)"},
        {refusedReason(404), "server refused WebSocket (HTTP 404)"},
        {refusedReason(101), "server refused WebSocket (HTTP 101)"},
        {connectionLostReason(12030), "connection lost (12030)"},
        {closeFrameReason(1000, ""), "closed (1000)"},
        {closeFrameReason(kCloseStatusNone, ""), "closed (1005)"},
        {closeFrameReason(0, ""), "closed (1005)"},  // no status, as Wine and Beast give it
        {closeFrameReason(4001, "host replaced"), "host replaced"},
        {unreachableReason(167772294), "cannot reach signaling server (error 167772294)"},
    };
    for (const auto& [got, want] : cases) {
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace ov

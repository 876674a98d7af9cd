#include "signal/signaling_url.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

struct UrlCase {
    const char* setting;
    const char* url;
};

TEST(SignalingUrl, SettingToUrl) {
    const UrlCase cases[] = {
        {"https://h/base///", "wss://h/base"},
        {"http://h:81/", "ws://h:81"},
        {"wss://h/x/", "wss://h/x"},
        {"ws://h:8080", "ws://h:8080"},
        {"wss://signal.example.net", "wss://signal.example.net"},
        {"h:21116", ""},    // a rendezvous server, not a signaling server
        {"HTTPS://h", ""},  // schemes are compared case-sensitively
        {"WSS://h", ""},
        {"", ""},
        {"ftp://h", ""},
        {"https:/h", ""},
    };
    for (const UrlCase& c : cases) {
        EXPECT_EQ(signalingUrl(c.setting), c.url) << c.setting;
    }
}

TEST(SignalingUrl, ConnectionUrlsOfBothSides) {
    EXPECT_EQ(signalHostUrl("wss://h/base", "CSM7NBFRCA"), "wss://h/base/v1/host/CSM7NBFRCA");
    EXPECT_EQ(signalClientUrl("ws://h:81", "CSM7NBFRCA"), "ws://h:81/v1/client/CSM7NBFRCA");
}

}  // namespace
}  // namespace ov

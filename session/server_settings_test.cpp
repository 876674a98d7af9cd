// Which STUN server and default server a session uses.

#include "session/server_settings.hpp"

#include <gtest/gtest.h>

#include "session/client_test_basics.hpp"

#include <cstdlib>
#include <string>

namespace ov {
namespace {

TEST(ServerSettings, BuiltInValuesAreTheBuildSettings) {
    EXPECT_EQ(stunServerName(nullptr), OV_EXPECTED_STUN_SERVER);
    EXPECT_EQ(defaultServerUrl(), OV_EXPECTED_DEFAULT_SERVER);
}

TEST(ServerSettings, TheVariableReplacesTheBuiltInStunServerUnlessEmpty) {
    EXPECT_EQ(stunServerName(""), OV_EXPECTED_STUN_SERVER);
    EXPECT_EQ(stunServerName("127.0.0.1:3479"), "127.0.0.1:3479");
    EXPECT_EQ(stunServerName("stun.example.net"), "stun.example.net");
}

TEST(ServerSettings, StunServerNameReadsTheEnvironment) {
    const std::string name(kStunEnvironmentVariable);
    const char* before = std::getenv(name.c_str());
    const std::string saved = before ? before : "";
    test::setEnvironment(name.c_str(), "127.0.0.1:3479");
    EXPECT_EQ(stunServerName(), "127.0.0.1:3479");
    test::setEnvironment(name.c_str(), saved);
}

}  // namespace
}  // namespace ov

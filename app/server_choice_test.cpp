#include "app/server_choice.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ServerChoice, EnvironmentValueOrFallback) {
    const std::string longest(kServerUrlLimit - 1, 'a');
    const std::string tooLong(kServerUrlLimit, 'a');
    struct Case {
        const char* value;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "fallback"},  // not set
        {"", "fallback"},       // set but empty
        {"ws://127.0.0.1:8080", "ws://127.0.0.1:8080"},
        {"rendezvous.example:21116", "rendezvous.example:21116"},
        {longest.c_str(), longest},
        {tooLong.c_str(), "fallback"},  // ignored without a message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string(c.value).substr(0, 40) : "(null)");
        EXPECT_EQ(serverUrlFrom(c.value, "fallback"), c.expected);
    }
}

}  // namespace

#include "net/websocket_url.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(WebSocketUrlTest, SplitsSchemeHostPortAndPath) {
    struct Case {
        std::string url;
        bool secure;
        std::string host;
        uint16_t port;
        std::string path;
        std::string hostHeader;
    };
    const Case cases[] = {
        {"wss://signal.example/a/b", true, "signal.example", 443, "/a/b", "signal.example"},
        {"ws://signal.example:8080", false, "signal.example", 8080, "/", "signal.example:8080"},
        {"ws://h", false, "h", 80, "/", "h"},
        {"wss://h:443/v1/host/ABCDEFGHJK", true, "h", 443, "/v1/host/ABCDEFGHJK", "h"},
        {"wss://h:80/x", true, "h", 80, "/x", "h:80"},
        {"ws://127.0.0.1:9/v1/client/X?a=1&b=/c", false, "127.0.0.1", 9, "/v1/client/X?a=1&b=/c",
         "127.0.0.1:9"},
        {"ws://h/p:1", false, "h", 80, "/p:1", "h"},  // a colon in the path is not a port
        // Anything without "wss://" is taken as plain, its first five characters skipped.
        {"xx://h/x", false, "h", 80, "/x", "h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = parseWebSocketUrl(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->secure, c.secure);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->hostHeader(), c.hostHeader);
    }
}

TEST(WebSocketUrlTest, RejectsWhatCannotBeConnectedTo) {
    for (const char* url :
         {"", "ws:/", "ws://", "ws:///path", "wss://:443/x", "ws://h:/x", "ws://h:0/x",
          "ws://h:65536/x", "ws://h:80a/x", "ws://h:-1/x", "ws://h:+80/x",
          // Five characters skipped leave no host.
          "WSS://h/x", "http://h/x"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(parseWebSocketUrl(url));
    }
}

}  // namespace
}  // namespace ov

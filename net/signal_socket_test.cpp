// The signaling socket of the platform being built (WinHTTP on Windows, Beast on Linux)
// against a scriptable test server on 127.0.0.1.

#include "net/signal_socket.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "tests/support/signal_recorder.hpp"
#include "tests/support/ws_test_server.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>

#include "net/win/winhttp_socket.hpp"
#else
#include <cerrno>

#include "net/linux/beast_socket.hpp"
#endif

namespace ov {
namespace {

using test::SignalRecorder;
using test::WsPeer;
using test::WsTestServer;

#ifdef _WIN32
SignalConnector platformConnector() {
    return ovwin::winhttpConnector();
}
constexpr long long kConnectionRefused = ERROR_WINHTTP_CANNOT_CONNECT;
constexpr long long kInvalidUrl = ERROR_WINHTTP_INVALID_URL;
#else
SignalConnector platformConnector() {
    return beastConnector();
}
constexpr long long kConnectionRefused = ECONNREFUSED;
constexpr long long kInvalidUrl = EINVAL;
#endif

constexpr auto kPatience = SignalRecorder::kPatience;

// A value a server script hands to the test.
template <class T>
class FromServer {
  public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        if (!done_) {
            done_ = true;
            promise_.set_value(std::move(value));
        }
    }
    std::optional<T> get() {
        if (future_.wait_for(kPatience) != std::future_status::ready) {
            return std::nullopt;
        }
        return future_.get();
    }

  private:
    std::mutex mutex_;
    bool done_ = false;
    std::promise<T> promise_;
    std::future<T> future_ = promise_.get_future();
};

// A signal from the test to a server script.
class Go {
  public:
    void open() { promise_.set_value(); }
    void wait() { future_.wait_for(kPatience); }

  private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

// Reads until the client closes; the client's close status, or 0 when none came.
uint16_t readToClose(WsPeer& peer) {
    while (peer.readText()) {
    }
    return peer.clientCloseStatus().value_or(0);
}

class SignalSocketTest : public ::testing::Test {
  protected:
    std::unique_ptr<SignalSocket> connect(const std::string& url) {
        auto socket = platformConnector()(url, recorder.callbacks());
        EXPECT_NE(socket, nullptr);
        return socket;
    }
    std::string closedReason() const {
        EXPECT_TRUE(recorder.waitForClosed()) << "no onClosed";
        const auto closes = recorder.closes();
        return closes.empty() ? std::string() : closes.front();
    }

    SignalRecorder recorder;
};

TEST_F(SignalSocketTest, ExchangesTextAndClosesNormally) {
    WsTestServer server(WsTestServer::echo());
    auto socket = connect(server.url("/v1/client/ABCDEFGHJK"));
    socket->send("{\"type\":\"offer\"}");
    ASSERT_TRUE(recorder.waitForMessages(1));
    socket->send("caf\xC3\xA9 \xE2\x82\xAC");  // UTF-8 passes unchanged
    ASSERT_TRUE(recorder.waitForMessages(2));
    socket->close();

    EXPECT_EQ(closedReason(), "closed (1000)");
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"{\"type\":\"offer\"}", "caf\xC3\xA9 \xE2\x82\xAC"}));
    const auto threads = recorder.threads();
    ASSERT_EQ(threads.size(), 1u);  // every callback on the socket's own thread
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(SignalSocketTest, RequestCarriesPathHostAndUserAgent) {
    struct Case {
        std::string suffix;
        std::string target;
    };
    const Case cases[] = {
        {"/v1/host/ABCDEFGHJK", "/v1/host/ABCDEFGHJK"},
        {"/a/b?x=1&y=2", "/a/b?x=1&y=2"},
        {"", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        struct Seen {
            std::string target, host, agent;
        };
        FromServer<Seen> seen;
        WsTestServer server([&](WsPeer& peer) {
            seen.set({peer.target(), peer.header("Host"), peer.header("User-Agent")});
            peer.refuse(404);
        });
        SignalRecorder local;
        auto socket = platformConnector()(server.url(c.suffix), local.callbacks());
        const auto got = seen.get();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->target, c.target);
        EXPECT_EQ(got->host, "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(got->agent, "OrvaneRemote/1.0");
    }
}

TEST_F(SignalSocketTest, NothingListeningCannotBeReached) {
    auto socket = connect("ws://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/x");
    EXPECT_EQ(closedReason(),
              "cannot reach signaling server (error " + std::to_string(kConnectionRefused) + ")");
}

TEST_F(SignalSocketTest, MalformedPortCannotBeReached) {
    auto socket = connect("ws://127.0.0.1:80a/x");
    EXPECT_EQ(closedReason(),
              "cannot reach signaling server (error " + std::to_string(kInvalidUrl) + ")");
}

TEST_F(SignalSocketTest, HttpAnswerOtherThanUpgradeIsRefused) {
    for (int status : {404, 200, 503}) {
        SCOPED_TRACE(status);
        WsTestServer server([status](WsPeer& peer) { peer.refuse(status); });
        SignalRecorder local;
        auto socket = platformConnector()(server.url("/v1/host/ABCDEFGHJK"), local.callbacks());
        ASSERT_TRUE(local.waitForClosed());
        EXPECT_EQ(local.closes(), (std::vector<std::string>{"server refused WebSocket (HTTP " +
                                                            std::to_string(status) + ")"}));
    }
}

TEST_F(SignalSocketTest, FragmentedTextArrivesOnceJoined) {
    WsTestServer server([](WsPeer& peer) {
        peer.accept();
        peer.sendFragments({"{\"type\":", "\"ready\"", "}"}, false);
        peer.sendText("after");
        readToClose(peer);
    });
    auto socket = connect(server.url("/"));
    ASSERT_TRUE(recorder.waitForMessages(2));
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"{\"type\":\"ready\"}", "after"}));
}

TEST_F(SignalSocketTest, BinaryMessagesNeverArrive) {
    WsTestServer server([](WsPeer& peer) {
        peer.accept();
        peer.sendBinary(std::string("\x00\x01\x02", 3));
        peer.sendText("between");
        peer.sendFragments({"bin", "ary", "parts"}, true);
        peer.sendText("after");
        readToClose(peer);
    });
    auto socket = connect(server.url("/"));
    ASSERT_TRUE(recorder.waitForMessages(2));
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"between", "after"}));
}

TEST_F(SignalSocketTest, ServerCloseReportsReasonOrStatus) {
    struct Case {
        std::optional<uint16_t> status;
        std::string reason;
        std::string expected;
    };
    const Case cases[] = {
        {4001, "replaced by a newer connection", "replaced by a newer connection"},
        {1001, "", "closed (1001)"},
        {4000, "", "closed (4000)"},
        {std::nullopt, "", "closed (1005)"},  // a close frame without any status
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        WsTestServer server([&c](WsPeer& peer) {
            peer.accept();
            peer.close(c.status, c.reason);
        });
        SignalRecorder local;
        auto socket = platformConnector()(server.url("/"), local.callbacks());
        ASSERT_TRUE(local.waitForClosed());
        EXPECT_EQ(local.closes(), std::vector<std::string>{c.expected});
    }
}

TEST_F(SignalSocketTest, DroppedConnectionIsLost) {
    WsTestServer server([](WsPeer& peer) {
        peer.accept();
        peer.sendText("hello");
        peer.drop();
    });
    auto socket = connect(server.url("/"));
    const std::string reason = closedReason();
    EXPECT_TRUE(reason.starts_with("connection lost (") && reason.ends_with(")")) << reason;
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"hello"});
}

TEST_F(SignalSocketTest, MessagesSentBeforeUpgradeLeaveInOrder) {
    Go sent;
    FromServer<std::vector<std::string>> received;
    WsTestServer server([&](WsPeer& peer) {
        sent.wait();
        peer.accept();
        std::vector<std::string> texts;
        while (texts.size() < 3) {
            auto text = peer.readText();
            if (!text) {
                break;
            }
            texts.push_back(*text);
        }
        received.set(texts);
        readToClose(peer);
    });
    auto socket = connect(server.url("/"));
    socket->send("one");
    socket->send("two");
    socket->send("three");
    sent.open();
    EXPECT_EQ(received.get(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(SignalSocketTest, CloseBeforeUpgradeClosesRightAfterIt) {
    Go asked;
    FromServer<std::optional<std::string>> firstText;
    FromServer<uint16_t> clientStatus;
    WsTestServer server([&](WsPeer& peer) {
        asked.wait();
        peer.accept();
        firstText.set(peer.readText());
        clientStatus.set(readToClose(peer));
    });
    auto socket = connect(server.url("/"));
    socket->send("last words");
    socket->close();
    asked.open();

    EXPECT_EQ(closedReason(), "closed (1000)");
    EXPECT_EQ(firstText.get(), std::optional<std::string>("last words"));
    EXPECT_EQ(clientStatus.get(), 1000);
}

TEST_F(SignalSocketTest, OnlyTheFirstCloseActsAndLaterSendsAreDropped) {
    FromServer<std::vector<std::string>> received;
    WsTestServer server([&](WsPeer& peer) {
        peer.accept();
        std::vector<std::string> texts;
        while (auto text = peer.readText()) {
            texts.push_back(*text);
            peer.sendText(*text);
        }
        received.set(texts);
    });
    auto socket = connect(server.url("/"));
    socket->send("hi");
    ASSERT_TRUE(recorder.waitForMessages(1));
    socket->close();
    socket->close();
    socket->send("late");

    EXPECT_EQ(closedReason(), "closed (1000)");
    EXPECT_EQ(received.get(), std::vector<std::string>{"hi"});
    socket.reset();
    EXPECT_EQ(recorder.closes().size(), 1u);
}

TEST_F(SignalSocketTest, DestroyedWhileConnectingCallsNothing) {
    WsTestServer server([](WsPeer& peer) { peer.hold(); });  // never answers the request
    auto socket = connect(server.url("/"));
    socket->send("queued");
    ASSERT_TRUE(server.waitForConnections(1));
    socket.reset();

    EXPECT_FALSE(recorder.callbacksHeld());
    EXPECT_TRUE(recorder.closes().empty());
    EXPECT_TRUE(recorder.messages().empty());
}

TEST_F(SignalSocketTest, DestroyedWhileOpenSaysGoodbye) {
    FromServer<uint16_t> clientStatus;
    WsTestServer server([&](WsPeer& peer) {
        peer.accept();
        peer.sendText("ready");
        clientStatus.set(readToClose(peer));
    });
    auto socket = connect(server.url("/"));
    ASSERT_TRUE(recorder.waitForMessages(1));
    socket.reset();

    EXPECT_EQ(clientStatus.get(), 1000);
    EXPECT_FALSE(recorder.callbacksHeld());
    EXPECT_TRUE(recorder.closes().empty());
}

TEST_F(SignalSocketTest, DestroyedWhileServerIgnoresTheCloseStillReturns) {
    WsTestServer server([](WsPeer& peer) {
        peer.accept();
        peer.sendText("ready");
        peer.hold();  // reads nothing, so the closing frame is never answered
    });
    auto socket = connect(server.url("/"));
    ASSERT_TRUE(recorder.waitForMessages(1));
    socket.reset();

    EXPECT_FALSE(recorder.callbacksHeld());
    EXPECT_TRUE(recorder.closes().empty());
}

TEST_F(SignalSocketTest, DestroyedFromItsOwnCallback) {
    Go assigned;
    FromServer<uint16_t> clientStatus;
    WsTestServer server([&](WsPeer& peer) {
        peer.accept();
        assigned.wait();
        peer.sendText("bye");
        peer.sendText("never delivered");
        clientStatus.set(readToClose(peer));
    });

    std::mutex mutex;
    std::unique_ptr<SignalSocket> socket;
    std::promise<void> destroyed;
    int messages = 0;
    SignalCallbacks callbacks;
    callbacks.onMessage = [&](const std::string&) {
        std::lock_guard lock(mutex);
        ++messages;
        if (socket) {
            socket.reset();
            destroyed.set_value();
        }
    };
    callbacks.onClosed = [&](const std::string&) { ADD_FAILURE() << "onClosed after destruction"; };
    {
        std::lock_guard lock(mutex);
        socket = platformConnector()(server.url("/"), std::move(callbacks));
    }
    assigned.open();

    ASSERT_EQ(destroyed.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(clientStatus.get(), 1000);  // the thread finished the closing handshake alone
    std::lock_guard lock(mutex);
    EXPECT_EQ(messages, 1);
}

}  // namespace
}  // namespace ov

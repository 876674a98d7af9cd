#include "session/signal_link.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/event_loop.hpp"
#include "net/loop_test_support.hpp"

namespace ov {
namespace {

// A socket whose events a test raises from a thread of its own, as a real socket's thread
// would; it records what the link asks of it.
class TestSocket : public SignalSocket {
  public:
    explicit TestSocket(SignalCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
    void send(const std::string& text) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(text);
    }
    void close() override {
        std::lock_guard lock(mutex_);
        ++closes_;
    }
    void message(const std::string& text) const {
        std::thread([&] { callbacks_.onMessage(text); }).join();
    }
    void closed(const std::string& reason) const {
        std::thread([&] { callbacks_.onClosed(reason); }).join();
    }
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    int closes() {
        std::lock_guard lock(mutex_);
        return closes_;
    }

  private:
    const SignalCallbacks callbacks_;
    std::mutex mutex_;
    std::vector<std::string> sent_;
    int closes_ = 0;
};

// The link's owner on a running loop: what the link lets through, as the loop thread saw it.
struct LinkOnLoop : ::testing::Test {
    LinkOnLoop() {
        loop.start(test::ignoreDatagrams());
        onLoop([&] { loopThread = std::this_thread::get_id(); });
    }
    ~LinkOnLoop() override {
        onLoop([&] { link.reset(); });
        loop.stop();
    }

    // Runs f on the loop thread and waits for it; tasks posted before it have run by then.
    template <class F>
    void onLoop(F f) {
        std::promise<void> done;
        loop.post([&] {
            f();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(test::kGenerousWait), std::future_status::ready);
    }
    // Loop thread: opens a socket; the pointer stays valid while the link keeps it.
    TestSocket* openHere(const std::string& url) {
        TestSocket* made = nullptr;
        const bool opened = link->open(
            [&](const std::string& u, SignalCallbacks callbacks) {
                urls.push_back(u);
                auto socket = std::make_unique<TestSocket>(std::move(callbacks));
                made = socket.get();
                return socket;
            },
            url, owner, [this](const std::string& t) { heard("text " + t); },
            [this](const std::string& r) { heard("closed " + r); });
        EXPECT_TRUE(opened);
        return made;
    }
    TestSocket* open(const std::string& url) {
        TestSocket* made = nullptr;
        onLoop([&] { made = openHere(url); });
        return made;
    }
    void heard(const std::string& event) {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        events.push_back(event);
    }
    std::vector<std::string> heardSoFar() {
        std::vector<std::string> copy;
        onLoop([&] { copy = events; });
        return copy;
    }

    EventLoop loop{0};
    std::thread::id loopThread;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::unique_ptr<SignalLink> link = std::make_unique<SignalLink>(loop);
    std::vector<std::string> urls;
    std::vector<std::string> events;  // loop thread only
};

TEST_F(LinkOnLoop, TheCurrentSocketIsHeardOnTheLoopThreadAndEarlierOnesAreNot) {
    TestSocket* first = open("wss://one");
    first->message("a");
    EXPECT_EQ(heardSoFar(), (std::vector<std::string>{"text a"}));

    // What the first socket posted just before it was replaced is not heard.
    TestSocket* second = nullptr;
    onLoop([&] {
        first->message("stale");
        second = openHere("wss://two");
    });
    EXPECT_EQ(urls, (std::vector<std::string>{"wss://one", "wss://two"}));
    second->message("b");
    second->closed("bye");
    EXPECT_EQ(heardSoFar(), (std::vector<std::string>{"text a", "text b", "closed bye"}));
}

TEST_F(LinkOnLoop, EventsPostedBeforeADropAreNotHeard) {
    TestSocket* socket = open("wss://one");
    // Posted by the socket's thread while a loop task runs, which then drops the socket.
    std::promise<void> dropped;
    loop.post([&] {
        socket->message("early");  // queues a task behind this one
        link->drop();
        dropped.set_value();
    });
    ASSERT_EQ(dropped.get_future().wait_for(test::kGenerousWait), std::future_status::ready);
    EXPECT_TRUE(heardSoFar().empty());
}

TEST_F(LinkOnLoop, SendAndCloseReachTheSocketAndDoNothingWithoutOne) {
    onLoop([&] {
        link->send("lost");
        link->close();
    });
    TestSocket* socket = open("wss://one");
    onLoop([&] {
        link->send("hello");
        link->close();
    });
    EXPECT_EQ(socket->sent(), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(socket->closes(), 1);
    // A closing socket is still heard until it is dropped.
    socket->closed("done");
    EXPECT_EQ(heardSoFar(), (std::vector<std::string>{"closed done"}));
}

TEST_F(LinkOnLoop, NothingIsHeardOnceTheOwnerIsGone) {
    TestSocket* socket = open("wss://one");
    owner.reset();
    socket->message("late");
    EXPECT_TRUE(heardSoFar().empty());
}

TEST_F(LinkOnLoop, AConnectorThatMakesNoSocketFailsTheOpen) {
    onLoop([&] {
        EXPECT_FALSE(link->open([](const std::string&, SignalCallbacks) { return nullptr; },
                                "wss://none", owner, [](const std::string&) {},
                                [](const std::string&) {}));
        link->send("nowhere");
    });
}

}  // namespace
}  // namespace ov

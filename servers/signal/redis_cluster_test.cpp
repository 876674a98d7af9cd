// Signaling nodes sharing one real redis-server: started by the test on 127.0.0.1 with its own
// port and folder and no persistence; skipped when redis-server is not installed.

#include "servers/signal/redis_cluster.hpp"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/command_line.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "servers/signal/signal_server.hpp"
#include "servers/signal/signal_test_host.hpp"
#include "servers/signal/ws_test_client.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"

namespace ov {
namespace {

using test::WsTestClient;
using namespace std::chrono_literals;

// Port 0 lets the system choose. The acceptor closes on return, which leaves the port for
// redis-server to bind.
uint16_t freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// Polls until f() holds or the wait runs out.
template <class F>
bool eventually(F f, std::chrono::milliseconds wait = test::kTestWait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The condition is tested before the clock, so it runs at least once even with a wait of zero.
    while (!f()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Port and folder are fixed at construction, so stop() followed by start() gives a server at the
// same URL. With persistence off it comes back empty, which the rejoin test relies on.
class RedisProcess {
  public:
    RedisProcess() : port_(freePort()) {
        // Process ID and port together keep test programs running side by side out of each other's
        // folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("ov-redis-" + std::to_string(getpid()) + "-" + std::to_string(port_));
        std::filesystem::create_directories(dir_);
    }
    ~RedisProcess() {
        // The server has to be gone before its folder is removed.
        stop();
        // The overload with an error code reports failures there; throwing from a destructor would
        // end the program.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void start() {
        // Named variables, because argv holds pointers into them until the process is spawned.
        const std::string port = std::to_string(port_);
        const std::string dir = dir_.string();
        const char* argv[] = {OV_REDIS_SERVER,
                              "--port",
                              port.c_str(),
                              "--bind",
                              "127.0.0.1",
                              "--save",
                              "",
                              "--appendonly",
                              "no",
                              "--dir",
                              dir.c_str(),
                              "--logfile",
                              "",
                              "--loglevel",
                              "warning",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // A fatal assertion can only return from a void function, hence no result from start().
        // Failing during SetUp() keeps the test body from running.
        ASSERT_EQ(posix_spawn(&pid_, OV_REDIS_SERVER, &actions, nullptr,
                              const_cast<char* const*>(argv), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        // Spawning returns before the server listens; the first PONG shows that it takes commands.
        ASSERT_TRUE(eventually([&] { return command("PING") == "PONG"; }));
    }

    void stop() {
        if (pid_ > 0) {
            // SIGKILL leaves the server no chance to say goodbye, so to the nodes this looks like
            // a crash.
            kill(pid_, SIGKILL);
            // Waiting reaps the child and makes sure it has ended before a new server takes the
            // same port.
            waitpid(pid_, nullptr, 0);
            // Makes a second call harmless, such as the destructor's after a stop() in the test.
            pid_ = -1;
        }
    }

    // One command (its words), its reply as text: a string, an integer, the items of an array
    // joined with spaces; empty on nil or failure.
    std::string command(std::vector<std::string> words) const {
        // A fresh connection per command, so nothing has to be repaired after the server was
        // stopped and started.
        redisContext* c = redisConnect("127.0.0.1", port_);
        std::string out;
        if (c && !c->err) {
            std::vector<const char*> argv;
            std::vector<size_t> lengths;
            for (const std::string& w : words) {
                argv.push_back(w.data());
                lengths.push_back(w.size());
            }
            auto* r = static_cast<redisReply*>(
                redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
            if (r) {
                if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS) {
                    out.assign(r->str, r->len);
                } else if (r->type == REDIS_REPLY_INTEGER) {
                    out = std::to_string(r->integer);
                } else if (r->type == REDIS_REPLY_ARRAY) {
                    for (size_t i = 0; i < r->elements; ++i) {
                        // The items must be strings: "a" and "b" give "a b".
                        out += (i ? " " : "") + std::string(r->element[i]->str, r->element[i]->len);
                    }
                }
                freeReplyObject(r);
            }
        }
        if (c) {
            redisFree(c);
        }
        return out;
    }
    std::string command(const char* word) const { return command(std::vector<std::string>{word}); }

    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  private:
    uint16_t port_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

// One signaling node on its own io thread.
class Node {
  public:
    // The server is built before the thread starts, so its constructor does not run beside its own
    // handlers.
    explicit Node(const std::string& redisUrl) {
        SignalServerConfig config;
        config.address = "127.0.0.1";
        // The system picks the port, so several nodes can run at once; port() tells which it was.
        config.port = 0;
        config.redisUrl = redisUrl;
        config.log = [this](const std::string& line) {
            // Lines come from the node's Redis command thread too, while the test thread reads
            // them in logCount().
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        };
        server_ = std::make_unique<SignalServer>(io_, std::move(config));
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Node() {
        // Posted so that stop() runs on the io thread, like the server's other work. run() returns
        // once no work is left, and the join depends on that.
        boost::asio::post(io_, [this] { server_->stop(); });
        thread_.join();
    }
    uint16_t port() const { return server_->port(); }

    std::string metrics() const {
        return WsTestClient::httpExchange(port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            .second;
    }
    bool hasMetric(const std::string& line) const {
        // The line breaks on both sides demand the whole line, so looking for a value of 1 does
        // not match 10.
        return metrics().find("\n" + line + "\n") != std::string::npos;
    }
    size_t logCount(const std::string& part) {
        std::lock_guard lock(mutex_);
        return std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    }

  private:
    boost::asio::io_context io_;
    std::unique_ptr<SignalServer> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> log_;
};

using test::makeHost;
using test::TestHost;

Json readJson(WsTestClient& c) {
    auto text = c.read();
    // After a failed read the caller gets an empty value, so its expectation fails instead of the
    // test crashing.
    return text ? parseJson(*text) : Json();
}

// Goes through the whole handshake: the node's challenge, the signed reply to its nonce, then
// Ready. Keep the returned client, since the host stays online only as long as its connection.
// Ready does not mean that Redis has the key yet: that is written by another thread, so tests poll
// for it.
std::unique_ptr<WsTestClient> hostOnline(const Node& node, const TestHost& host) {
    auto c = std::make_unique<WsTestClient>(node.port(), "/v1/host/" + host.id);
    const std::string nonce = readChallenge(readJson(*c)).nonce;
    c->send(makeSignedAuth(host.seed, host.publicKey, host.id, nonce));
    EXPECT_EQ(signalType(readJson(*c)), SignalType::Ready);
    return c;
}

// A client at node from source sends one offer; the forwarded offer as the host sees it, or,
// when `refused` says it will not get there, the error the client gets. (A read that runs out
// of time abandons its connection, so only the side expected to hear is read.)
struct OfferResult {
    // Stays empty unless the caller expected a refusal.
    std::string error;
    std::optional<SignalForwardedOffer> forwarded;
    // Handed back so that the connection stays open and the test can read the host's answer from
    // it.
    std::unique_ptr<WsTestClient> client;
};

// Give each call its own `source` where limits per address must not interfere. `hostSide` is not
// read when a refusal is expected.
OfferResult offerVia(const Node& node, const TestHost& host, WsTestClient& hostSide, uint64_t nonce,
                     const std::string& source = "127.0.0.1", bool refused = false) {
    OfferResult r;
    r.client =
        std::make_unique<WsTestClient>(node.port(), "/v1/client/" + host.id, nullptr, source);
    // Has to be read first, or it would be taken for the reply to the offer.
    EXPECT_EQ(signalType(readJson(*r.client)), SignalType::Ready);
    r.client->send(makeOffer(nonce, {"10.1.2.3:4000"}));
    if (refused) {
        r.error = readErrorCode(readJson(*r.client));
    } else if (auto forwarded = hostSide.read()) {
        r.forwarded = readForwardedOffer(parseJson(*forwarded));
    }
    return r;
}

class RedisClusterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(OV_REDIS_SERVER).empty()) {
            GTEST_SKIP() << "redis-server not found (Debian package redis-server)";
        }
        redis_.start();
    }

    // Both subscribed and connected.
    bool joined(const Node& node) {
        // Up means that the node can send, subscribed that it can hear. Two threads set them in no
        // fixed order, so a test that sends offers across needs both.
        return eventually([&] {
            return node.hasMetric("orvane_signal_redis_up 1") &&
                   node.hasMetric("orvane_signal_redis_subscribed 1");
        });
    }

    RedisProcess redis_;
};

TEST(RedisUrl, ParsesHostPortAndDatabase) {
    const RedisAddress a = parseRedisUrl("redis://127.0.0.1:7000/3");
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 7000);
    EXPECT_EQ(a.db, 3u);
    EXPECT_EQ(parseRedisUrl("redis://cache").port, 6379);
    // In turn: wrong scheme, no host, port below 1, database above 15, credentials, and a port
    // that is no number.
    for (const char* bad : {"http://x", "redis://", "redis://x:0", "redis://x:1/99",
                            "redis://user@x", "redis://x:y"}) {
        EXPECT_THROW(parseRedisUrl(bad), UsageError) << bad;
    }
}

TEST_F(RedisClusterTest, HostOnOneNodeIsReachedFromAnotherAndMovesWithItsLatestConnection) {
    Node a(redis_.url()), b(redis_.url());
    ASSERT_TRUE(joined(a) && joined(b));
    const TestHost host = makeHost(21);
    auto onA = hostOnline(a, host);
    // The key is written by A's command thread after Ready, so an offer sent at once could still
    // find the host offline.
    ASSERT_TRUE(eventually([&] { return !redis_.command({"GET", "ov:host:" + host.id}).empty(); }));
    // TTL is negative both for a missing key and for one without an expiry, so a positive value
    // shows that the entry can lapse by itself.
    EXPECT_GT(std::stoi(redis_.command({"TTL", "ov:host:" + host.id})), 0);

    // A client at B reaches the host at A, and the answer comes back to it.
    OfferResult r = offerVia(b, host, *onA, 77);
    ASSERT_TRUE(r.forwarded.has_value());
    EXPECT_EQ(r.forwarded->nonce, 77u);
    EXPECT_EQ(r.forwarded->candidates, std::vector<std::string>{"10.1.2.3:4000"});
    // A sends this to B's channel, which it knows from the offer's "origin".
    onA->send(makeAnswer(r.forwarded->sid, {"198.51.100.9:9000"}));
    EXPECT_EQ(readClientAnswer(readJson(*r.client)), std::vector<std::string>{"198.51.100.9:9000"});
    // The same offer is counted at both ends: leaving B, arriving at A.
    EXPECT_TRUE(b.hasMetric("orvane_signal_offers_relayed_total{route=\"to-cluster\"} 1"));
    EXPECT_TRUE(a.hasMetric("orvane_signal_offers_relayed_total{route=\"from-cluster\"} 1"));
    EXPECT_TRUE(b.hasMetric("orvane_signal_answers_relayed_total 1"));

    // The host connects again, now at B: its connection at A is closed as on one node.
    auto onB = hostOnline(b, host);
    // B's claim gets A's old value back and publishes "replaced" to A. The close therefore also
    // proves that the key now names B, and the next offer needs no polling.
    const auto closed = onA->awaitClose();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->code, 1001);
    EXPECT_EQ(std::string(closed->reason.data(), closed->reason.size()),
              "replaced by a new connection");
    OfferResult fromA = offerVia(a, host, *onB, 78);
    ASSERT_TRUE(fromA.forwarded.has_value());

    // The host leaves: it is offline everywhere.
    onB->close();
    // Closing makes B run the release script; the wait covers the way through its queue.
    ASSERT_TRUE(eventually([&] { return redis_.command({"GET", "ov:host:" + host.id}).empty(); }));
    auto client = std::make_unique<WsTestClient>(a.port(), "/v1/client/" + host.id);
    // Takes the Ready message out of the way.
    readJson(*client);
    client->send(makeOffer(1, {}));
    EXPECT_EQ(readErrorCode(readJson(*client)), "offline");
}

TEST_F(RedisClusterTest, TheHostsOfferCeilingHoldsAcrossNodes) {
    Node a(redis_.url()), b(redis_.url());
    ASSERT_TRUE(joined(a) && joined(b));
    const TestHost host = makeHost(22);
    auto onA = hostOnline(a, host);
    ASSERT_TRUE(eventually([&] { return !redis_.command({"GET", "ov:host:" + host.id}).empty(); }));
    // Ten offers from ten addresses through both nodes, then the eleventh is refused wherever
    // it comes from.
    for (int i = 0; i < 10; ++i) {
        // Odd numbers go through A and even ones through B, five each, so neither node has relayed
        // all ten by itself.
        const Node& via = i % 2 ? a : b;
        OfferResult r = offerVia(via, host, *onA, i, "127.0.0." + std::to_string(10 + i));
        EXPECT_TRUE(r.forwarded.has_value()) << i;
    }
    // B has relayed just five offers, so the refusal shows that the count covers both nodes.
    EXPECT_EQ(offerVia(b, host, *onA, 11, "127.0.0.30", true).error, "rate-limited");
    EXPECT_EQ(offerVia(a, host, *onA, 12, "127.0.0.31", true).error, "rate-limited");
}

TEST_F(RedisClusterTest, ANodeServesItsOwnWithoutRedisAndRejoinsWhenItIsBack) {
    Node a(redis_.url()), b(redis_.url());
    ASSERT_TRUE(joined(a) && joined(b));
    const TestHost host = makeHost(23);
    auto onA = hostOnline(a, host);
    ASSERT_TRUE(eventually([&] { return !redis_.command({"GET", "ov:host:" + host.id}).empty(); }));

    redis_.stop();
    // The loss shows when a command fails: the PING queued after the subscription ends, or at the
    // latest the next refresh, due within about 5 s. Hence the longer wait.
    ASSERT_TRUE(eventually([&] { return a.hasMetric("orvane_signal_redis_up 0"); }, 10s));
    // Its own host stays reachable at A; B cannot find it and says so.
    EXPECT_TRUE(offerVia(a, host, *onA, 1, "127.0.0.2").forwarded.has_value());
    // B either has no context by now or loses it on the GET; both ways end in "offline".
    OfferResult fromB = offerVia(b, host, *onA, 2, "127.0.0.3", true);
    EXPECT_EQ(fromB.error, "offline");
    std::this_thread::sleep_for(2500ms);  // several retries: still one line
    EXPECT_EQ(a.logCount("lost"), 1u);
    // Retries come every second, so several have failed by now; `reportedDown` holds back all
    // lines but the first.
    EXPECT_EQ(a.logCount("unreachable"), 1u);

    // Redis comes back empty; A publishes its host again and B reaches it.
    redis_.start();
    ASSERT_TRUE(joined(a) && joined(b));
    // The host has not reconnected, so the key can only come from A's own map. The node counts as
    // up before it has claimed its hosts, therefore joined() is not enough.
    ASSERT_TRUE(eventually([&] { return !redis_.command({"GET", "ov:host:" + host.id}).empty(); }));
    EXPECT_TRUE(offerVia(b, host, *onA, 3, "127.0.0.4").forwarded.has_value());
    // A first connected before the host came and logged 0 hosts, so this line belongs to the
    // reconnect alone.
    EXPECT_EQ(a.logCount("publishing 1 hosts"), 1u);
}

TEST_F(RedisClusterTest, MalformedChannelMessagesAreDroppedAndCounted) {
    Node a(redis_.url());
    ASSERT_TRUE(joined(a));
    // With a single node there is one channel, so the joined reply is exactly its name; two nodes
    // would give two names with a space between.
    const std::string channel = redis_.command({"PUBSUB", "CHANNELS", "ov:node:*"});
    ASSERT_FALSE(channel.empty());
    // Each one fails at a different point: no JSON, no object, an offer without its fields,
    // candidates that are no array, a missing connection, an unknown type.
    const char* junk[] = {"not json",
                          "[1,2]",
                          R"({"type":"offer","sid":"1"})",
                          R"({"type":"answer","sid":"1","candidates":"x"})",
                          R"({"type":"replaced","host":"ABCDEFGHJK"})",
                          R"({"type":"other"})"};
    for (const char* message : junk) {
        // One receiver: the node's subscriber did get the message, so a missing count could not be
        // blamed on delivery.
        EXPECT_EQ(redis_.command({"PUBLISH", channel, message}), "1");
    }
    EXPECT_TRUE(eventually([&] { return a.hasMetric("orvane_signal_redis_malformed_total 6"); }));
    // The node is still fine.
    EXPECT_EQ(WsTestClient::upgradeStatus(a.port(), "/v1/client/ABCDEFGHJK"), 101);
}

}  // namespace
}  // namespace ov

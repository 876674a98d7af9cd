// orvane-signal over real sockets on 127.0.0.1: the server runs in-process on its own thread,
// the hosts and clients are Beast clients driven by the test.

#include "servers/signal/signal_server.hpp"

#include <gtest/gtest.h>

#include "servers/common/log_budget.hpp"
#include "servers/signal/signal_hub.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "servers/signal/signal_test_host.hpp"
#include "servers/signal/ws_test_client.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"
#include "tests/support/linux/test_certificate.hpp"

namespace ov {
namespace {

using test::WsTestClient;
using Strings = std::vector<std::string>;

using test::makeHost;
using test::TestHost;

// The auth a host sends for a challenge: its key, and its signature over label, ID and nonce.
std::string authFor(const TestHost& host, const std::string& nonce, const std::string& id) {
    // The ID is passed apart from the key, so a test can sign for an ID that the key does not
    // belong to. Note the swapped order: this function takes nonce then ID, makeSignedAuth takes
    // ID then nonce.
    return makeSignedAuth(host.seed, host.publicKey, id, nonce);
}

// Consumes one message. A time-out or an ended connection is recorded as a non-fatal failure and
// yields a null Json, so the caller runs on and its own checks fail too; ASSERT cannot be used in
// a function that returns a value.
Json readJson(WsTestClient& c) {
    auto text = c.read();
    if (!text) {
        ADD_FAILURE() << (c.timedOut() ? "no message in time"
                                       : "connection ended: " + c.error().message());
        return Json();
    }
    return parseJson(*text);
}

// The close reason is held in Beast's own fixed-capacity string, so it is copied by pointer and
// length into a std::string that tests can compare and print.
std::string reasonText(const boost::beast::websocket::close_reason& r) {
    return std::string(r.reason.data(), r.reason.size());
}

// Takes the whole message off the connection and keeps just its type. Use readJson where another
// field, such as the nonce, is needed afterwards.
std::string readType(WsTestClient& c) {
    return signalString(readJson(c), "type");
}

// Sends an offer that the server is expected to refuse; the error code it answers with.
std::string offerError(WsTestClient& client, uint64_t nonce, const Strings& candidates = {}) {
    // The reply must be the next message on this connection. Anything still unread from an earlier
    // exchange would be taken for it.
    client.send(makeOffer(nonce, candidates));
    Json reply = readJson(client);
    EXPECT_EQ(signalType(reply), SignalType::Error) << reply.dump();
    return readErrorCode(reply);
}

// Two threads are at work: thread_ runs io_ and with it the server, while the test body drives
// blocking clients. They share the log lines, guarded by logMutex_, and the test reaches the
// running server by posting to io_.
class SignalServerTest : public ::testing::Test {
  protected:
    // Runs also when an ASSERT has left the test early. Without it thread_ would be destroyed
    // while joinable, which ends the whole process through std::terminate.
    void TearDown() override { stopServer(); }

    // Address, port and log are overwritten whatever the caller set, so a test can choose just the
    // other settings. Port 0 lets the system pick a free port, which keeps parallel runs from
    // colliding; tests connect to port_.
    void startServer(SignalServerConfig config = {}) {
        config.address = "127.0.0.1";
        config.port = 0;
        // Called from the server's thread while the test thread may be searching log_, hence the
        // lock. The notify wakes waitForLog.
        config.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
            logChanged_.notify_all();
        };
        // Built before the thread starts, so a failure to bind throws here in the test's own
        // thread, and port_ is set before any handler runs.
        server_ = std::make_unique<SignalServer>(io_, std::move(config));
        port_ = server_->port();
        // run() has work from the start because the constructor already began accepting; on an
        // idle context it would return at once.
        thread_ = std::thread([this] { io_.run(); });
    }

    // Does nothing when no server was started or when the test has joined the thread itself, so it
    // can be called in either case.
    void stopServer() {
        if (!thread_.joinable()) {
            return;
        }
        // stop() belongs to the io_context's thread, so it is posted there instead of being called
        // from the test thread.
        boost::asio::post(io_, [this] { server_->stop(); });
        thread_.join();  // run() returns once every connection is closed
        // Comes after the join because the server may be destroyed off its thread only once the
        // context has stopped running.
        server_.reset();
    }

    // Searches the whole log from its beginning on every wake-up, so a line written before the
    // call counts as well. Matches any part of a line and returns false once kTestWait has passed.
    bool waitForLog(const std::string& part) {
        std::unique_lock lock(logMutex_);
        return logChanged_.wait_for(lock, test::kTestWait, [&] {
            return std::any_of(log_.begin(), log_.end(), [&](const std::string& l) {
                return l.find(part) != std::string::npos;
            });
        });
    }

    std::unique_ptr<WsTestClient> connect(const std::string& target,
                                          boost::asio::ssl::context* tls = nullptr,
                                          const std::string& source = "") {
        return std::make_unique<WsTestClient>(port_, target, tls, source);
    }

    // A snapshot that does not wait. Call waitForLog first when the line may still be on its way,
    // then use this to check how often it appeared.
    size_t logCount(const std::string& part) {
        std::lock_guard lock(logMutex_);
        return std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    }

    // A host through challenge, auth and ready.
    std::unique_ptr<WsTestClient> hostOnline(const TestHost& host) {
        auto c = connect("/v1/host/" + host.id);
        Json challenge = readJson(*c);
        EXPECT_EQ(signalType(challenge), SignalType::Challenge);
        c->send(authFor(host, readChallenge(challenge).nonce, host.id));
        // Waiting for "ready" matters to callers: an offer sent after this returns finds the host
        // registered, not "offline".
        EXPECT_EQ(readType(*c), "ready");
        return c;
    }

    // "ready" says nothing about the host: a client gets it for an ID with no host too, and learns
    // of that from the error to its first offer.
    std::unique_ptr<WsTestClient> clientFor(const std::string& id, const std::string& source = "") {
        auto c = connect("/v1/client/" + id, nullptr, source);
        EXPECT_EQ(readType(*c), "ready");
        return c;
    }

    // A client's offer as the host receives it.
    SignalForwardedOffer offerThrough(WsTestClient& client, WsTestClient& host, uint64_t nonce,
                                      const Strings& candidates) {
        // The offer must be the next message the host reads, so the host's connection may hold
        // nothing unread when this is called.
        client.send(makeOffer(nonce, candidates));
        Json forwarded = readJson(host);
        EXPECT_EQ(signalType(forwarded), SignalType::Offer);
        auto offer = readForwardedOffer(forwarded);
        EXPECT_TRUE(offer.has_value()) << forwarded.dump();
        // An empty offer stands in after a failed parse, so that the failure recorded above is
        // reported instead of an exception from value().
        return offer.value_or(SignalForwardedOffer{});
    }

    // Declared before server_ so that it is destroyed after it; the server holds on to this
    // context.
    boost::asio::io_context io_;
    std::unique_ptr<SignalServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    // Guards log_, which the server's thread appends to and the test thread reads.
    std::mutex logMutex_;
    std::condition_variable logChanged_;
    std::vector<std::string> log_;
};

// Goes through the handshake step by step instead of calling hostOnline, because the nonce itself
// is examined.
TEST_F(SignalServerTest, HostIsChallengedVerifiedAndReady) {
    startServer();
    const TestHost host = makeHost(1);
    auto c = connect("/v1/host/" + host.id);
    Json challenge = readJson(*c);
    ASSERT_EQ(signalType(challenge), SignalType::Challenge);
    const std::string nonce = readChallenge(challenge).nonce;
    EXPECT_GE(nonce.size(), 32u);
    c->send(authFor(host, nonce, host.id));
    EXPECT_EQ(readType(*c), "ready");
    // The log line is written on the server's thread and may come shortly after "ready" has been
    // read, so it is waited for.
    EXPECT_TRUE(waitForLog("host " + host.id + " online"));

    // Every connection gets a fresh nonce.
    auto second = connect("/v1/host/" + host.id);
    EXPECT_NE(readChallenge(readJson(*second)).nonce, nonce);
}

// Five ways to fail the same check, each on a connection of its own because a refusal closes it.
// The offer at the end shows that none of them registered the host.
TEST_F(SignalServerTest, RefusedAuthsCloseTheConnectionAndLeaveTheHostOffline) {
    startServer();
    const TestHost host = makeHost(2);
    const TestHost other = makeHost(3);
    struct Case {
        const char* what;
        std::function<std::string(const std::string& nonce)> auth;
    };
    // The third case is the subtle one: other's key signs this nonce and host's ID, so the
    // signature itself verifies, and the refusal has to come from the key not matching the ID in
    // the path.
    const Case cases[] = {
        {"signature over another nonce", [&](auto&) { return authFor(host, "other", host.id); }},
        {"signature over another ID", [&](auto& n) { return authFor(host, n, other.id); }},
        {"key of another ID, validly signed", [&](auto& n) { return authFor(other, n, host.id); }},
        {"pub not Base64", [&](auto&) { return R"({"type":"auth","pub":"!!","sig":"??"})"; }},
        {"no sig", [&](auto&) { return R"({"type":"auth","pub":"AAAA"})"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = connect("/v1/host/" + host.id);
        h->send(c.auth(readChallenge(readJson(*h)).nonce));
        auto reason = h->awaitClose();
        ASSERT_TRUE(reason.has_value());
        EXPECT_EQ(reason->code, 1008);
        EXPECT_EQ(reasonText(*reason), "auth failed");
    }
    // The client gets its "ready" regardless, so an offer is needed to find out whether a host is
    // registered.
    auto client = clientFor(host.id);
    EXPECT_EQ(offerError(*client, 1), "offline");
}

TEST_F(SignalServerTest, HostThatNeverAnswersItsChallengeIsClosed) {
    SignalServerConfig config;
    // Stands in for the ten-second default, so the test ends quickly.
    config.authTimeout = std::chrono::milliseconds(200);
    startServer(config);
    auto h = connect("/v1/host/" + makeHost(4).id);
    EXPECT_EQ(readType(*h), "challenge");
    auto reason = h->awaitClose();
    ASSERT_TRUE(reason.has_value());
    // The text tells this close apart from a refused auth, which says "auth failed".
    EXPECT_EQ(reasonText(*reason), "auth timeout");
}

TEST_F(SignalServerTest, OfferIsForwardedWithSidAndTheAnswerRoutedBack) {
    startServer();
    const TestHost host = makeHost(5);
    auto h = hostOnline(host);
    auto client = clientFor(host.id);
    const Strings clientCandidates = {"203.0.113.7:40000", "192.168.1.20:9001"};
    // The nonce is 2^63 - 1. A double is exact for integers only up to 2^53, so a nonce that
    // passed through one would come back as 9223372036854775808 and fail the comparison below.
    SignalForwardedOffer offer =
        offerThrough(*client, *h, 9223372036854775807ull, clientCandidates);
    EXPECT_FALSE(offer.sid.empty());
    EXPECT_EQ(offer.nonce, 9223372036854775807ull);  // all 63 bits, as decimal text
    EXPECT_EQ(offer.candidates, clientCandidates);
    EXPECT_TRUE(waitForLog("offer for " + host.id));

    // The answer names the offer by its sid alone; the server uses that to find the waiting
    // client.
    h->send(makeAnswer(offer.sid, {"198.51.100.2:9000"}));
    Json answer = readJson(*client);
    EXPECT_EQ(signalType(answer), SignalType::Answer);
    EXPECT_EQ(readClientAnswer(answer), Strings{"198.51.100.2:9000"});
}

TEST_F(SignalServerTest, AnswersReachTheirOwnClientsOnly) {
    startServer();
    const TestHost hostA = makeHost(6);
    const TestHost hostB = makeHost(7);
    auto a = hostOnline(hostA);
    auto b = hostOnline(hostB);
    auto first = clientFor(hostA.id);
    auto second = clientFor(hostA.id);
    auto third = clientFor(hostB.id);
    const std::string sid1 = offerThrough(*first, *a, 1, {"10.0.0.1:1"}).sid;
    const std::string sid2 = offerThrough(*second, *a, 2, {"10.0.0.2:2"}).sid;
    const std::string sid3 = offerThrough(*third, *b, 3, {"10.0.0.3:3"}).sid;
    EXPECT_NE(sid1, sid2);

    // Host B cannot answer host A's offer; nor can anyone answer an unknown sid.
    b->send(makeAnswer(sid1, {"6.6.6.6:6"}));
    b->send(makeAnswer("no-such-sid", {"6.6.6.6:6"}));
    a->send(makeAnswer(sid2, {"2.2.2.2:2"}));
    a->send(makeAnswer(sid1, {"1.1.1.1:1"}));
    b->send(makeAnswer(sid3, {"3.3.3.3:3"}));
    EXPECT_EQ(readClientAnswer(readJson(*first)), Strings{"1.1.1.1:1"});
    EXPECT_EQ(readClientAnswer(readJson(*second)), Strings{"2.2.2.2:2"});
    EXPECT_EQ(readClientAnswer(readJson(*third)), Strings{"3.3.3.3:3"});
}

TEST_F(SignalServerTest, OfferForAnOfflineIdGetsOffline) {
    startServer();
    // A well-formed ID of ten characters that no host has registered, so the connection is
    // accepted and the offer is what fails.
    auto client = clientFor("ABCDEFGHJK");
    EXPECT_EQ(offerError(*client, 42, {"10.0.0.1:1"}), "offline");
    // The connection stays usable for another try.
    EXPECT_EQ(offerError(*client, 43), "offline");
}

// Two clients of one host differ in a single point: one still waits for its answer, the other has
// it. Only the waiting one may hear of the loss.
TEST_F(SignalServerTest, WaitingClientsLearnThatTheHostWentAway) {
    startServer();
    const TestHost host = makeHost(8);
    auto h = hostOnline(host);
    auto waiting = clientFor(host.id);
    auto answered = clientFor(host.id);
    offerThrough(*waiting, *h, 1, {});
    const std::string sid = offerThrough(*answered, *h, 2, {}).sid;
    h->send(makeAnswer(sid, {"1.2.3.4:5"}));
    EXPECT_EQ(readType(*answered), "answer");

    h->drop();
    EXPECT_EQ(readErrorCode(readJson(*waiting)), "host-gone");
    // Waits until the server has taken the host off its list; the next offer depends on that.
    EXPECT_TRUE(waitForLog("host " + host.id + " offline"));
    // The host is offline now; a client that already had its answer is not told anything.
    EXPECT_EQ(offerError(*answered, 3), "offline");
}

TEST_F(SignalServerTest, MoreThanTenOffersAMinuteAreRateLimited) {
    startServer();
    const TestHost host = makeHost(9);
    auto h = hostOnline(host);
    // Ten offers from four addresses, each within its own share.
    uint64_t nonce = 0;
    // The inner loop stops at the source's share or at ten offers in total. With a share of 3 the
    // four addresses send 3, 3, 3 and 1. A share below 3 could not reach ten, which the ASSERT
    // after the loop would report.
    for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        auto client = clientFor(host.id, source);
        for (size_t i = 0; i < kOffersPerSource && nonce < 10; ++i, ++nonce) {
            EXPECT_EQ(offerThrough(*client, *h, nonce, {}).nonce, nonce);
        }
    }
    ASSERT_EQ(nonce, 10u);
    auto fifth = clientFor(host.id, "127.0.0.5");
    // This address has sent nothing yet, so its own share is untouched and the refusal must come
    // from the host's limit of ten.
    EXPECT_EQ(offerError(*fifth, 10), "rate-limited");
    // Per host ID: another host is not affected, and a new client for this one is refused too.
    const TestHost other = makeHost(10);
    auto o = hostOnline(other);
    // Uses the address that was just refused, which shows that the refusal was tied to the host
    // and not to the source.
    auto otherClient = clientFor(other.id, "127.0.0.5");
    offerThrough(*otherClient, *o, 1, {});
    auto late = clientFor(host.id, "127.0.0.6");
    EXPECT_EQ(offerError(*late, 11), "rate-limited");
}

TEST_F(SignalServerTest, OneSourceCannotSpendAHostsAllowance) {
    startServer();
    const TestHost host = makeHost(12);
    auto h = hostOnline(host);
    // An attacker at one address offers again and again, over several connections.
    for (int round = 0; round < 3; ++round) {
        // A new connection each round, from the same address: the share has to be counted per
        // address, or reconnecting would renew it.
        auto attacker = clientFor(host.id, "127.0.0.2");
        for (int i = 0; i < 10; ++i) {
            attacker->send(makeOffer(100 + i, {}));
        }
        attacker->close();
    }
    // Only its share reached the host.
    size_t forwarded = 0;
    // Drains what was forwarded and ends after 300 ms without a message. Of the thirty offers
    // sent, one share should be here.
    while (auto text = h->read(std::chrono::milliseconds(300))) {
        // The comparison adds 1 for an offer and 0 for any other message.
        forwarded += signalType(parseJson(*text)) == SignalType::Offer;
    }
    EXPECT_EQ(forwarded, kOffersPerSource);
    // A client elsewhere still reaches the host.
    auto h2 = hostOnline(host);  // the read's time-out abandoned the first connection
    // Comes from a third address and must get through, which it can only if the refused offers did
    // not use up the host's own limit.
    auto client = clientFor(host.id, "127.0.0.3");
    EXPECT_EQ(offerThrough(*client, *h2, 7, {}).nonce, 7u);
    // And the attacker's flood left a bounded trace in the log.
    EXPECT_LE(logCount("from 127.0.0.2"), kLogLinesPerSource + 1);
}

TEST_F(SignalServerTest, BehindTheTrustedProxyLimitsCountTheForwardedAddress) {
    SignalServerConfig config;
    // Also the address these clients connect from by default, so the test itself plays the proxy.
    config.trustedProxy = "127.0.0.1";
    // Small enough that counting clients under the proxy's address, or under the shared first
    // entry of the header, would refuse the third of the four below.
    config.maxConnectionsPerSource = 2;
    startServer(config);
    const TestHost host = makeHost(14);
    auto h = hostOnline(host);
    // A raw upgrade as the proxy sends it, for a client at `forwarded`.
    auto viaProxy = [&](const std::string& forwarded) {
        auto c = std::make_unique<WsTestClient>(port_, "/v1/client/" + host.id, nullptr, "", 0,
                                                "X-Forwarded-For: 192.0.2.1, " + forwarded);
        EXPECT_EQ(readType(*c), "ready");
        return c;
    };
    // Many clients through the proxy, past its own address's limit of two.
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(viaProxy("198.51.100." + std::to_string(i)));
        offerThrough(*clients.back(), *h, i, {});
    }
    // Each forwarded address has its own offer share and connection limit.
    auto first = viaProxy("203.0.113.5");
    for (uint64_t i = 0; i < kOffersPerSource; ++i) {
        offerThrough(*first, *h, 10 + i, {});
    }
    // The host has had four offers plus one share by now. For this refusal to come from the
    // source's share and not from the host's limit of ten, and to leave room for the last offer
    // below, kOffersPerSource must be at most 5.
    EXPECT_EQ(offerError(*first, 20), "rate-limited");
    auto second = viaProxy("203.0.113.5");
    EXPECT_THROW(WsTestClient(port_, "/v1/client/" + host.id, nullptr, "", 0,
                              "X-Forwarded-For: 203.0.113.5"),
                 boost::system::system_error);
    EXPECT_TRUE(waitForLog("from 203.0.113.5 (via 127.0.0.1:"));
    // Another address claiming a forwarded one is not believed.
    auto direct = std::make_unique<WsTestClient>(port_, "/v1/client/" + host.id, nullptr,
                                                 "127.0.0.2", 0, "X-Forwarded-For: 198.51.100.77");
    EXPECT_EQ(readType(*direct), "ready");
    offerThrough(*direct, *h, 30, {});
    EXPECT_TRUE(waitForLog("from 127.0.0.2:"));
}

TEST_F(SignalServerTest, PeerThatNeverReadsIsClosedPastItsOutputLimit) {
    SignalServerConfig config;
    // Kept low so that a moderate number of error replies passes it.
    config.maxPendingOutput = 64 * 1024;
    config.socketSendBuffer = 4096;  // so that what the kernel holds does not depend on the host
    startServer(config);
    // Offers for an offline ID, each answered with an error the client never reads.
    WsTestClient flooder(port_, "/v1/client/ABCDEFGHJK", nullptr, "", 4096);
    const std::string offer = makeOffer(1, {"10.0.0.1:1"});
    bool cut = false;
    // The count is a ceiling in case the server does not cut the connection. The loop normally
    // ends earlier, when a send fails or the log line shows up.
    for (int i = 0; i < 100000 && !cut; ++i) {
        try {
            flooder.send(offer);
        } catch (const boost::system::system_error&) {
            cut = true;  // the server closed the connection
        }
        // Looked at once per thousand messages, since each look takes the log's lock and searches
        // all lines.
        if (i % 1000 == 0 && logCount("too much unread output") != 0) {
            break;
        }
    }
    EXPECT_TRUE(waitForLog("too much unread output"));
    EXPECT_EQ(logCount("too much unread output"), 1u);
    // The server holds at most the limit for it, then cuts it; others are served meanwhile.
    auto other = clientFor("ABCDEFGHJK", "127.0.0.2");
    EXPECT_EQ(offerError(*other, 2), "offline");
    // The returned reason is ignored, because the close frame may not get through; what counts is
    // that the connection ended before the time ran out.
    flooder.awaitClose(std::chrono::seconds(20));
    EXPECT_FALSE(flooder.timedOut());
}

// The two limits are set far apart, 300 ms and 1500 ms, so that the time of the close shows which
// of them applied.
TEST_F(SignalServerTest, ClientThatSendsNoOfferIsClosed) {
    SignalServerConfig config;
    config.offerTimeout = std::chrono::milliseconds(300);
    config.afterOfferTimeout = std::chrono::milliseconds(1500);
    startServer(config);
    auto idle = clientFor("ABCDEFGHJK");
    const auto idleClose = idle->awaitClose();
    ASSERT_TRUE(idleClose.has_value());
    EXPECT_EQ(idleClose->code, 1008);
    EXPECT_EQ(reasonText(*idleClose), "no offer in time");

    // One that offers gets the longer wait for its answer first.
    auto offering = clientFor("ABCDEFGHJK");
    // An offer counts as made even when its host is offline, so the longer limit applies from here
    // on.
    EXPECT_EQ(offerError(*offering, 1), "offline");
    const auto start = std::chrono::steady_clock::now();
    const auto laterClose = offering->awaitClose();
    ASSERT_TRUE(laterClose.has_value());
    // The clock starts after the reply, a little later than the server's timer, so the bound is
    // 1000 ms and not the full 1500. It is still well above the 300 ms that would apply without an
    // offer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(SignalServerTest, ConnectionsPastTheTotalCapAreRefusedWithOneLogLine) {
    SignalServerConfig config;
    // Far below the default of 32 per address, so that the refusals here come from the total cap
    // even though every client shares one address.
    config.maxConnections = 4;
    startServer(config);
    std::vector<std::unique_ptr<WsTestClient>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(clientFor("ABCDEFGHJK"));
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_THROW(WsTestClient(port_, "/v1/client/ABCDEFGHJK"), boost::system::system_error);
    }
    // Twenty refusals must leave a single line; the number in it is the count of open connections.
    EXPECT_TRUE(waitForLog("connection limit reached (4 open)"));
    EXPECT_EQ(logCount("connection limit reached"), 1u);
    // A place that frees up is taken again.
    open.back()->close();
    open.pop_back();
    std::unique_ptr<WsTestClient> again;
    // The server notices the close in its own time, so early attempts may still be refused. A
    // refusal throws, leaves `again` null and leads to another try until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + test::kTestWait;
    while (!again && std::chrono::steady_clock::now() < deadline) {
        try {
            again = clientFor("ABCDEFGHJK");
        } catch (const boost::system::system_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(again != nullptr);
}

TEST_F(SignalServerTest, HealthAndMetricsOnTheMainAndTheMetricsAddress) {
    SignalServerConfig config;
    config.metricsAddress = "127.0.0.1";
    startServer(config);
    // metricsPort was left at 0 in the config, so the system picked the port and it has to be
    // asked for.
    const uint16_t metricsPort = server_->metricsPort();
    ASSERT_NE(metricsPort, 0);
    const TestHost host = makeHost(13);
    auto h = hostOnline(host);
    auto client = clientFor(host.id);
    // One host, one client and one relayed offer: these are the values of 1 that the metrics below
    // must show.
    offerThrough(*client, *h, 1, {});

    // `extra` goes in ahead of the blank line that ends the headers, so each header passed in it
    // must bring its own line end.
    auto get = [](uint16_t port, const std::string& path, const std::string& extra = "") {
        return WsTestClient::httpExchange(
            port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
    };
    for (uint16_t port : {port_, metricsPort}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(get(port, "/healthz"), std::make_pair(200, std::string("ok\n")));
        const auto [status, body] = get(port, "/metrics");
        EXPECT_EQ(status, 200);
        // The line breaks on both sides pin down the whole line, so a value of 10 or a name that
        // merely ends the same way does not match.
        EXPECT_NE(body.find("\norvane_signal_hosts_online 1\n"), std::string::npos) << body;
        EXPECT_NE(body.find("\norvane_signal_offers_relayed_total{route=\"local\"} 1\n"),
                  std::string::npos);
        EXPECT_NE(body.find("\norvane_signal_connections{kind=\"client\"} 1\n"), std::string::npos);
        EXPECT_NE(body.find("# TYPE orvane_signal_messages_total counter\n"), std::string::npos);
        // No other methods, no bodies.
        EXPECT_EQ(WsTestClient::httpExchange(
                      port, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                      .first,
                  405);
        // No body is sent here: the server has to refuse on the header alone.
        EXPECT_EQ(get(port, "/metrics", "Content-Length: 5\r\n").first, 413);
        EXPECT_EQ(get(port, "/healthz", "Transfer-Encoding: chunked\r\n").first, 413);
        EXPECT_EQ(get(port, "/metricsx").first, 404);
    }
    // The metrics address serves nothing else.
    EXPECT_EQ(WsTestClient::upgradeStatus(metricsPort, "/v1/client/" + host.id), 404);
    EXPECT_EQ(WsTestClient::upgradeStatus(port_, "/v1/client/" + host.id), 101);
}

// Follows one client across a change of host. The client keeps its connection throughout, and its
// offers show which host connection is the current one.
TEST_F(SignalServerTest, SecondHostReplacesTheFirstOnlyAfterItsAuth) {
    startServer();
    const TestHost host = makeHost(11);
    auto first = hostOnline(host);
    auto client = clientFor(host.id);

    // A second connection that is challenged but has not answered changes nothing.
    auto pending = connect("/v1/host/" + host.id);
    // Kept for later: this connection stays challenged but unanswered until the end, and must then
    // succeed with this same nonce.
    const std::string nonce = readChallenge(readJson(*pending)).nonce;
    offerThrough(*client, *first, 1, {});

    // Nor does one whose auth fails.
    auto impostor = connect("/v1/host/" + host.id);
    // Another host's key signs the right nonce and the right ID, so the signature verifies but the
    // key does not belong to the ID.
    impostor->send(authFor(makeHost(12), readChallenge(readJson(*impostor)).nonce, host.id));
    EXPECT_TRUE(impostor->awaitClose().has_value());
    offerThrough(*client, *first, 2, {});

    // Once the second authenticates, it is the host; the first is closed, and the client
    // waiting on the first learns that its host went away.
    pending->send(authFor(host, nonce, host.id));
    EXPECT_EQ(readType(*pending), "ready");
    auto reason = first->awaitClose();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->code, 1001);
    // Two messages, because offers 1 and 2 were both left unanswered: the loss is reported once
    // per waiting offer, not once per client.
    EXPECT_EQ(readErrorCode(readJson(*client)), "host-gone");
    EXPECT_EQ(readErrorCode(readJson(*client)), "host-gone");
    offerThrough(*client, *pending, 3, {});
}

TEST_F(SignalServerTest, UpgradeOnlyOnTheTwoPaths) {
    startServer();
    struct Case {
        std::string target;
        int status;
    };
    // An ID is exactly ten characters in upper case, the path may have a prefix, and a query is
    // ignored. The IDs have no host behind them, which does not matter for the upgrade.
    const Case cases[] = {
        {"/v1/host/ABCDEFGHJK", 101},
        {"/v1/client/ABCDEFGHJK", 101},
        {"/signal/v1/client/ABCDEFGHJK?x=1", 101},  // behind a proxy with a base path
        {"/v1/client/ABCDEFGHJ", 404},              // 9 characters
        {"/v1/client/ABCDEFGHJKM", 404},            // 11 characters
        {"/v1/client/abcdefghjk", 404},             // clients send the normalised form
        {"/v1/peer/ABCDEFGHJK", 404},
        {"/", 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WsTestClient::upgradeStatus(port_, c.target), c.status) << c.target;
    }
}

TEST_F(SignalServerTest, BadInputEndsOnlyTheOffendingConnection) {
    startServer();
    const TestHost host = makeHost(13);
    auto h = hostOnline(host);
    auto client = clientFor(host.id);

    // Ignored without an answer: the same connection then works as before.
    client->send("{not json");
    client->send("");
    client->send(R"({"type":"hello"})");
    client->send(R"({"type":"offer"})");                // no nonce
    client->send(R"({"type":"offer","nonce":12345})");  // not a string
    client->send(R"({"type":"answer","sid":"1","candidates":[]})");
    // A valid offer, but in a binary frame, so it must be ignored like the malformed ones.
    client->sendBinary(makeOffer(5, {}));
    h->send("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[");
    h->send(R"({"type":"offer","sid":"x","nonce":"1"})");
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end.
    h->sendBinary(std::string("\x00\x01\x02", 3));
    // Messages on a connection keep their order, so reading nonce 6 first shows that offer 5 was
    // not forwarded, and the client's earlier input has been dealt with.
    EXPECT_EQ(offerThrough(*client, *h, 6, {"1.2.3.4:5"}).nonce, 6u);

    // A message over 16 KiB ends that connection, no other. The server closes with 1009; the
    // close frame may be lost to the reset that unread input causes, so only the end counts.
    auto big = clientFor(host.id);
    // 800 candidates of 21 characters make 16,800 bytes before any JSON around them, just over the
    // limit of 16,384.
    big->send(makeOffer(7, Strings(800, "255.255.255.255:65535")));
    auto reason = big->awaitClose();
    EXPECT_FALSE(big->timedOut());
    if (reason) {
        EXPECT_EQ(reason->code, 1009);
    }

    // Connections cut at every stage: before the upgrade, mid-frame, mid-exchange.
    {
        // The raw socket needs a context of its own, since io_ is running on the server's thread.
        // Leaving the block closes the socket in the middle of the request line.
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket raw(io);
        raw.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
        boost::asio::write(raw, boost::asio::buffer(std::string("GET /v1/client/ABCDEFGHJK HT")));
    }
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket raw(io);
        raw.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
        boost::asio::write(raw, boost::asio::buffer(std::string("\x16\x03\x01 garbage\r\n\r\n")));
    }
    auto cut = clientFor(host.id);
    cut->send(makeOffer(8, {}));
    // The sid is taken before the client goes away, so that the host can then answer an offer
    // whose client no longer exists.
    const std::string cutSid = readForwardedOffer(readJson(*h)).value().sid;
    cut->drop();
    h->send(makeAnswer(cutSid, {"9.9.9.9:9"}));  // its client is gone: dropped

    // The original pair still works.
    const std::string sid = offerThrough(*client, *h, 9, {}).sid;
    h->send(makeAnswer(sid, {"5.6.7.8:9"}));
    EXPECT_EQ(readClientAnswer(readJson(*client)), Strings{"5.6.7.8:9"});
}

TEST_F(SignalServerTest, ConnectionsPerSourceAreLimited) {
    SignalServerConfig config;
    config.maxConnectionsPerSource = 3;
    startServer(config);
    std::vector<std::unique_ptr<WsTestClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(clientFor("ABCDEFGHJK"));
    }
    // The fourth connection from the address. The refusal appears as an exception from the
    // client's constructor, before any message could be read.
    EXPECT_THROW(connect("/v1/client/ABCDEFGHJK"), boost::system::system_error);
    open.front()->close();
    open.front()->awaitClose();
    open.erase(open.begin());
    // The slot comes back once the server has seen the close.
    bool reconnected = false;
    // Up to 50 attempts with 20 ms between them give the server about a second to notice the
    // close.
    for (int attempt = 0; attempt < 50 && !reconnected; ++attempt) {
        try {
            open.push_back(clientFor("ABCDEFGHJK"));
            reconnected = true;
        } catch (const boost::system::system_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(reconnected);
}

TEST_F(SignalServerTest, SecureExchangeOverWss) {
    const test::WsTls pem = test::makeSelfSignedCertificate({}, {"127.0.0.1"});
    // Both files must last until they have been read: the server loads them when it is
    // constructed, and the client's context loads the certificate after that.
    const test::TempFile certFile(pem.certificatePem, "cert.pem");
    const test::TempFile keyFile(pem.privateKeyPem, "key.pem");
    SignalServerConfig config;
    config.certFile = certFile.path();
    config.keyFile = keyFile.path();
    startServer(config);
    EXPECT_TRUE(server_->secure());

    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    // The certificate is self-signed, so it serves as its own trust root; without this line
    // verify_peer would reject the server.
    tls.load_verify_file(certFile.path());
    tls.set_verify_mode(boost::asio::ssl::verify_peer);
    const TestHost host = makeHost(14);
    auto h = connect("/v1/host/" + host.id, &tls);
    h->send(authFor(host, readChallenge(readJson(*h)).nonce, host.id));
    EXPECT_EQ(readType(*h), "ready");
    auto client = connect("/v1/client/" + host.id, &tls);
    EXPECT_EQ(readType(*client), "ready");
    const std::string sid = offerThrough(*client, *h, 77, {"1.2.3.4:5"}).sid;
    h->send(makeAnswer(sid, {"6.7.8.9:10"}));
    EXPECT_EQ(readClientAnswer(readJson(*client)), Strings{"6.7.8.9:10"});

    // A plain WebSocket to the TLS port gets nowhere.
    EXPECT_THROW(connect("/v1/client/" + host.id), boost::system::system_error);
}

// Builds the server directly, because startServer would also launch the thread. The constructor is
// expected to throw, so io_ is not run and TearDown finds nothing to stop.
TEST_F(SignalServerTest, MissingCertificateIsReported) {
    SignalServerConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    config.certFile = "/nonexistent/cert.pem";
    config.keyFile = "/nonexistent/key.pem";
    EXPECT_THROW(SignalServer(io_, config), std::runtime_error);
    // A certificate without its key is an error as well; the server does not fall back to plain
    // ws.
    config.keyFile.clear();
    EXPECT_THROW(SignalServer(io_, config), std::runtime_error);
}

TEST_F(SignalServerTest, PortInUseIsReported) {
    startServer();
    SignalServerConfig config;
    config.address = "127.0.0.1";
    config.port = port_;
    // A separate context, as io_ belongs to the running server. It need not run, because the
    // address is bound in the constructor.
    boost::asio::io_context other;
    EXPECT_THROW(SignalServer(other, config), std::runtime_error);
    config.address = "not-an-address";
    EXPECT_THROW(SignalServer(other, config), std::runtime_error);
}

TEST_F(SignalServerTest, StopClosesEveryConnectionAndRunReturns) {
    startServer();
    const TestHost host = makeHost(15);
    auto h = hostOnline(host);
    auto client = clientFor(host.id);
    // Posts stop() itself instead of calling stopServer, which would block in join() while this
    // thread still has to read the close frames.
    boost::asio::post(io_, [this] { server_->stop(); });
    for (WsTestClient* c : {h.get(), client.get()}) {
        auto reason = c->awaitClose();
        ASSERT_TRUE(reason.has_value());
        EXPECT_EQ(reason->code, 1001);
        EXPECT_EQ(reasonText(*reason), "server shutting down");
    }
    // Returns only if the context ran out of work. It also leaves thread_ not joinable, so
    // TearDown does not stop the server a second time.
    thread_.join();
    // server_ still exists at this point, so the refusal is due to stop() having ended the
    // accepting and not to its destruction.
    EXPECT_THROW(connect("/v1/client/" + host.id), boost::system::system_error);
}

}  // namespace
}  // namespace ov

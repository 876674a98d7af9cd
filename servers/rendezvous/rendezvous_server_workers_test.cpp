// The rendezvous server with several worker threads on its port and batched receives and
// sends: every datagram of a batch is judged on its own, relay pairs and per-source limits
// hold whichever worker a sender lands on.

#include "servers/rendezvous/rendezvous_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servers/rendezvous/rendezvous_test_support.hpp"

namespace ov {
namespace {

using test::connectMessage;
using test::identityNumber;
using test::kLoopback;
using test::ManualClock;
using test::Peer;

// One counter's value from the metrics page; -1 when it is missing.
int64_t metric(const RendezvousServer& server, const std::string& line) {
    const std::string text = server.metricsText();
    // The newline and the space anchor the name at both ends, so neither a comment line that
    // mentions it nor a longer name that starts the same way can match.
    const size_t at = text.find("\n" + line + " ");
    // The 2 skips the newline and the space: a match at 100 with a name of 5 characters puts the
    // number at 107. stoll stops at the end of the number, so the rest of the page does no harm.
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + line.size() + 2));
}

// Until the counter reaches `value`, or a generous deadline passes.
void awaitMetric(const RendezvousServer& server, const std::string& line, int64_t value) {
    // Real time, because the manual clock stands still unless a test moves it. Running out is not
    // reported here, so the caller has to check the value afterwards.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kGenerousWaitMs);
    while (metric(server, line) < value && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The label belongs to the searched text and must match the page character for character.
const char* const kDroppedOther = "orvane_rendezvous_dropped_total{reason=\"not-for-the-server\"}";
const char* const kDroppedSourceRate = "orvane_rendezvous_dropped_total{reason=\"source-rate\"}";

// The parameter is the number of worker threads. The same expectations apply to each count, so
// sharing the port must not change what a sender sees.
class RendezvousWorkersTest : public ::testing::TestWithParam<unsigned> {
  protected:
    void start(RendezvousLimits limits = {}) {
        RendezvousServerConfig config;
        config.listen = Endpoint{kLoopback, 0};
        config.stunPort = std::nullopt;
        config.limits = limits;
        config.clock = clock_.clock();
        config.threads = GetParam();
        server_ = std::make_unique<RendezvousServer>(config);
    }
    Endpoint server() const { return Endpoint{kLoopback, server_->port()}; }

    // Declared before the server and so destroyed after it, since the server's threads read this
    // clock through the functions given in the config.
    ManualClock clock_;
    std::unique_ptr<RendezvousServer> server_;
};

TEST_P(RendezvousWorkersTest, EachDatagramOfABatchIsJudgedOnItsOwn) {
    start();
    // Both hosts register from one socket, so two registrations share an endpoint and are told
    // apart by their IDs alone.
    const Identity one = identityNumber(1), two = identityNumber(2);
    const Bytes registerOne = makeRegister(one, clock_.unixMs(), {});
    const Bytes registerTwo = makeRegister(two, clock_.unixMs(), {});
    const Bytes truncated(registerOne.begin(), registerOne.begin() + registerOne.size() / 2);
    const Bytes tooShort{registerOne.front()};
    const Bytes junk(60000, 0xFF);
    const Bytes unknownHost = encodeWireMessage(connectMessage(identityNumber(3).id, 9));
    const Bytes empty;
    const Bytes unknownRelay = wrapRelay(77, test::bytesOf("no such pair"));

    // One sender, so one worker, and one sendmmsg: the server finds them in one receive.
    UdpSocket sender;
    const uint16_t port = sender.open(Endpoint{kLoopback, 0});
    // Good and bad datagrams alternate, so a batch loop that stopped at the first bad one would
    // lose the answers behind it. The batch is built from pointers into the buffers above, which
    // have to live until it is sent.
    const std::vector<const Bytes*> mixed{&empty, &registerOne,  &truncated,   &tooShort,
                                          &junk,  &unknownRelay, &unknownHost, &registerTwo};
    std::vector<OutgoingDatagram> batch;
    for (const Bytes* b : mixed) {
        batch.push_back(OutgoingDatagram{server(), b->data(), b->size()});
    }
    ASSERT_EQ(sender.sendBatch(batch), mixed.size());

    std::vector<uint8_t> buffer(kReceiveBufferSize);
    std::vector<uint8_t> answers;
    // Of the eight datagrams, the two Registers and the Connect to an unknown host are answered.
    // The other five get nothing.
    for (int i = 0; i < 3; ++i) {
        DatagramSlot slot{buffer.data()};
        ASSERT_TRUE(sender.waitReadable(test::kGenerousWaitMs));
        ASSERT_EQ(sender.receive({&slot, 1}), 1u);
        // Decoded before the next round, because each receive reuses the same buffer.
        const WireMessage m = decodeWireMessage(std::span<const uint8_t>(slot.data, slot.size));
        answers.push_back(m.type);
        if (m.type == uint8_t(WireType::PublicEndpoint)) {
            EXPECT_EQ(m.endpoint, (Endpoint{kLoopback, port}));
        }
    }
    EXPECT_EQ(answers, (std::vector<uint8_t>{uint8_t(WireType::PublicEndpoint),
                                             uint8_t(WireType::ServerError),
                                             uint8_t(WireType::PublicEndpoint)}))
        << "the good ones answered in order around the bad ones";
    // Waits only until the counter has reached 4. The exact comparison that follows also catches a
    // count that is too high.
    awaitMetric(*server_, kDroppedOther, 4);
    EXPECT_EQ(metric(*server_, kDroppedOther), 4) << "empty, truncated, too short, junk";
    // The relay datagram for token 77 is well formed, so it is counted under a reason of its own
    // and not among the four above.
    EXPECT_EQ(metric(*server_, "orvane_rendezvous_dropped_total{reason=\"relay-not-allowed\"}"), 1);
    EXPECT_EQ(metric(*server_, "orvane_rendezvous_registrations_total"), 2);
    EXPECT_EQ(server_->stats().registrations, 2u);
}

TEST_P(RendezvousWorkersTest, SeveralPairsRelayWhicheverWorkerTheirSidesLandOn) {
    start();
    constexpr int kPairs = 8;
    constexpr int kDatagrams = 40;
    std::vector<std::unique_ptr<Peer>> hosts, clients;
    for (int p = 0; p < kPairs; ++p) {
        hosts.push_back(std::make_unique<Peer>());
        clients.push_back(std::make_unique<Peer>());
        // IDs come from seeds 10 to 17 and tokens run from 1000 to 1007, so a datagram delivered
        // to the wrong pair can be recognised.
        const Identity id = identityNumber(uint8_t(10 + p));
        const uint64_t token = 1000 + uint64_t(p);
        Peer& host = *hosts.back();
        Peer& client = *clients.back();
        host.send(server(), makeRegister(id, clock_.unixMs(), {}));
        ASSERT_EQ(host.receiveMessage().type, uint8_t(WireType::PublicEndpoint));
        client.send(server(), connectMessage(id.id, token));
        ASSERT_EQ(host.receiveMessage().type, uint8_t(WireType::Introduce));
        ASSERT_EQ(client.receiveMessage().type, uint8_t(WireType::Introduce));
        test::confirmRelay(server(), host, client, token);
    }
    // The two answers may land on different workers, and a loaded machine may hold the
    // host's back while the client's datagrams are already relayed (and dropped, as they
    // must be): each pair is open once one datagram got through.
    size_t opened = 0;
    for (int p = 0; p < kPairs; ++p) {
        const uint64_t token = 1000 + uint64_t(p);
        bool open = false;
        // Each attempt ends after 100 ms of silence, so 100 of them allow about 10 s before the
        // pair counts as failed.
        for (int attempt = 0; attempt < 100 && !open; ++attempt) {
            clients[size_t(p)]->send(server(), wrapRelay(token, test::bytesOf("open")));
            // Goes on reading after the pair has opened, which takes in copies from earlier
            // attempts that arrive late.
            while (const auto d = hosts[size_t(p)]->receive(100)) {
                const std::string text(d->bytes.begin() + kRelayHeaderSize, d->bytes.end());
                if (text == "open") {
                    open = true;
                    // Every copy that gets through is counted, because the server's relay counter
                    // includes them and is compared exactly at the end.
                    ++opened;
                } else if (const auto answer = test::answerToCheck(d->bytes)) {
                    hosts[size_t(p)]->send(server(), *answer);  // checked again meanwhile
                }
            }
        }
        ASSERT_TRUE(open) << "pair " << p;
    }
    // Both directions of every pair at once; each datagram names its pair and its number.
    for (int i = 0; i < kDatagrams; ++i) {
        for (int p = 0; p < kPairs; ++p) {
            const std::string text = std::to_string(p) + ":" + std::to_string(i);
            clients[size_t(p)]->send(server(), wrapRelay(1000 + uint64_t(p), test::bytesOf(text)));
            hosts[size_t(p)]->send(server(), wrapRelay(1000 + uint64_t(p), test::bytesOf(text)));
        }
    }
    for (int p = 0; p < kPairs; ++p) {
        for (Peer* side : {hosts[size_t(p)].get(), clients[size_t(p)].get()}) {
            // The header has no increment: i moves on only for a numbered datagram, so a late
            // "open" does not use up one of the 40.
            for (int i = 0; i < kDatagrams;) {
                const auto d = side->receive();
                ASSERT_TRUE(d) << "pair " << p << " datagram " << i;
                ASSERT_EQ(relayToken(d->bytes.data(), d->bytes.size()), 1000 + uint64_t(p));
                const std::string text(d->bytes.begin() + kRelayHeaderSize, d->bytes.end());
                if (text == "open") {  // one of the attempts above, later than its wait
                    ++opened;
                    continue;
                }
                // Each side has one socket and so one sending order, which must survive the relay
                // even when its peer belongs to another worker.
                EXPECT_EQ(text, std::to_string(p) + ":" + std::to_string(i)) << "in order";
                ++i;
            }
        }
    }
    // 2 directions x 8 pairs x 40 datagrams make 640, plus the openers that were delivered. The
    // datagrams held back during confirmation and the checks themselves are not part of this
    // count.
    EXPECT_EQ(metric(*server_, "orvane_rendezvous_relayed_datagrams_total"),
              int64_t(2 * kPairs * kDatagrams + opened));
    for (int p = 0; p < kPairs; ++p) {
        EXPECT_TRUE(hosts[size_t(p)]->nothingWaiting());
        EXPECT_TRUE(clients[size_t(p)]->nothingWaiting());
    }
}

TEST_P(RendezvousWorkersTest, SourceRateHoldsAcrossWorkers) {
    RendezvousLimits limits;
    limits.requests = BucketRate{0.001, 20};  // a burst of 20, then nothing in this test
    start(limits);
    // One address, many ports: the system spreads them over the workers.
    constexpr int kSockets = 8, kEach = 10;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int s = 0; s < kSockets; ++s) {
        peers.push_back(std::make_unique<Peer>());
    }
    for (int i = 0; i < kEach; ++i) {
        for (auto& peer : peers) {
            // The host is never registered, so a request that passes the limit ends as an unknown
            // host and one that does not as a rate drop.
            peer->send(server(), connectMessage(identityNumber(3).id, uint64_t(i)));
        }
    }
    const char* const unknown = "orvane_rendezvous_unknown_host_total";
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kGenerousWaitMs);
    // Each of the 80 requests lands in one of the two counters, so their sum tells when all have
    // been handled, whichever worker took them.
    while (metric(*server_, unknown) + metric(*server_, kDroppedSourceRate) < kSockets * kEach &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 20 in all, not 20 per worker: the bucket is shared. With four separate buckets up to 80
    // requests could pass.
    EXPECT_EQ(metric(*server_, unknown), 20);
    EXPECT_EQ(metric(*server_, kDroppedSourceRate), kSockets * kEach - 20);
    int answered = 0;
    for (auto& peer : peers) {
        while (peer->receive(0)) {
            ++answered;
        }
    }
    EXPECT_EQ(answered, 20);
    // Eight ports but a single entry, because a source is identified by its address and not by its
    // port.
    EXPECT_EQ(server_->stats().sources, 1u);
}

#ifdef _WIN32
// Only one worker here, since several sockets cannot share the port on this platform. The test
// below checks that asking for two is refused and does not quietly fall back to one.
INSTANTIATE_TEST_SUITE_P(OneWorker, RendezvousWorkersTest, ::testing::Values(1u));
TEST(RendezvousWorkers, SeveralNeedPortSharing) {
    RendezvousServerConfig config;
    config.listen = Endpoint{kLoopback, 0};
    config.stunPort = std::nullopt;
    config.threads = 2;
    EXPECT_THROW(RendezvousServer{config}, std::runtime_error);
}
#else
// Runs every test with one worker as the baseline and with four sharing the port. The lambda names
// the runs "1Threads" and "4Threads" in place of bare indexes.
INSTANTIATE_TEST_SUITE_P(Workers, RendezvousWorkersTest, ::testing::Values(1u, 4u),
                         [](const auto& param) { return std::to_string(param.param) + "Threads"; });
#endif

}  // namespace
}  // namespace ov

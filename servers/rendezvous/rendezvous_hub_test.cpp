// The hub without sockets: what the tables hold as time passes and under floods.

#include "servers/rendezvous/rendezvous_hub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "net/rendezvous.hpp"
#include "servers/rendezvous/rendezvous_test_support.hpp"
#include "wire/wire_message.hpp"

namespace ov {
namespace {

using test::connectMessage;
using test::identityNumber;
using test::ManualClock;
using test::seconds;

struct Sent {
    Endpoint to;
    Bytes bytes;
};

class RendezvousHubTest : public ::testing::Test {
  protected:
    explicit RendezvousHubTest(RendezvousLimits limits = {})
        : hub_(
              limits,
              [this](const Endpoint& to, std::span<const uint8_t> b) {
                  sent_.push_back({to, Bytes(b.begin(), b.end())});
              },
              [](const std::string&) {}, 42) {}

    void deliver(const Bytes& bytes, const Endpoint& from) {
        hub_.handle(bytes, from, clock_.steadyNs(), clock_.unixMs());
    }
    void registerFrom(const Identity& id, const Endpoint& from) {
        deliver(makeRegister(id, clock_.unixMs(), {}), from);
    }
    void connectFrom(const Identity& id, uint64_t token, const Endpoint& from) {
        deliver(encodeWireMessage(connectMessage(id.id, token)), from);
    }
    void sweep() { hub_.sweep(clock_.steadyNs(), clock_.unixMs()); }
    // Answers every check of a relay side sent since the last call, from where it went.
    void answerChecks() {
        const std::vector<Sent> sent = std::move(sent_);
        sent_.clear();
        for (const Sent& s : sent) {
            if (const std::optional<Bytes> answer = test::answerToCheck(s.bytes)) {
                deliver(*answer, s.to);
            }
        }
    }
    // Types of what was sent since the last call.
    std::vector<uint8_t> sentTypes() {
        std::vector<uint8_t> types;
        for (const Sent& s : sent_) {
            types.push_back(s.bytes[3]);
        }
        sent_.clear();
        return types;
    }

    ManualClock clock_;
    std::vector<Sent> sent_;
    RendezvousHub hub_;
};

constexpr Endpoint kHost{0x0A000001, 9000};    // 10.0.0.1:9000
constexpr Endpoint kClient{0x0A000002, 5000};  // 10.0.0.2:5000

TEST_F(RendezvousHubTest, SweepEmptiesTheTablesOnceEverythingHasExpired) {
    const Identity id = identityNumber(1);
    registerFrom(id, kHost);
    connectFrom(id, 7, kClient);
    EXPECT_EQ(hub_.stats().registrations, 1u);
    EXPECT_EQ(hub_.stats().relays, 1u);
    EXPECT_EQ(hub_.stats().sources, 2u);

    clock_.advance(seconds(59));
    sweep();
    EXPECT_EQ(hub_.stats().registrations, 1u) << "kept while a replay could pass as fresh";
    EXPECT_EQ(hub_.stats().relays, 1u);
    EXPECT_EQ(hub_.stats().sources, 0u) << "their buckets have refilled";

    clock_.advance(seconds(1.5));
    sweep();
    EXPECT_EQ(hub_.stats().registrations, 0u);
    EXPECT_EQ(hub_.stats().relays, 0u);
}

TEST_F(RendezvousHubTest, RelayTokensAreCheckedBeforeAnythingElse) {
    const Identity id = identityNumber(1);
    registerFrom(id, kHost);
    connectFrom(id, 7, kClient);
    sentTypes();
    deliver(wrapRelay(7, {}), kClient);  // held back while the server checks both sides
    answerChecks();
    // A relay header with nothing behind the token is still forwarded; a shorter one is junk.
    deliver(wrapRelay(7, {}), kClient);
    Bytes cut = wrapRelay(7, {});
    cut.pop_back();
    deliver(cut, kClient);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].to, kHost);
}

class RendezvousHubFloodTest : public RendezvousHubTest {
  protected:
    static RendezvousLimits small() {
        RendezvousLimits l;
        l.maxRegistrations = 4;
        l.maxRelays = 8;
        l.maxRelaysPerAddress = 3;
        l.maxSources = 16;
        l.requests = BucketRate{10, 1000};
        l.introductions = BucketRate{1000, 1000};
        return l;
    }
    RendezvousHubFloodTest() : RendezvousHubTest(small()) {}
};

TEST_F(RendezvousHubFloodTest, OneClientAddressHoldsAtMostItsShareOfRelayPairs) {
    const Identity id = identityNumber(1);
    registerFrom(id, kHost);
    for (uint64_t token = 1; token <= 20; ++token) {
        connectFrom(id, token, Endpoint{kClient.address, uint16_t(5000 + token)});
    }
    EXPECT_EQ(hub_.stats().relays, 3u);
    for (uint32_t a = 1; a <= 20; ++a) {
        connectFrom(id, 100 + a, Endpoint{0x0B000000 + a, 5000});
    }
    EXPECT_EQ(hub_.stats().relays, 8u);
}

TEST_F(RendezvousHubFloodTest, ManySourcesShareOneBucketOnceTheTableIsFull) {
    // 64 senders, one request each: the first 16 get their own buckets, the others share one.
    const Identity unknown = identityNumber(1);
    for (uint32_t a = 1; a <= 64; ++a) {
        connectFrom(unknown, 1, Endpoint{0x0C000000 + a, 1});
    }
    EXPECT_EQ(hub_.stats().sources, 16u);
    EXPECT_EQ(sentTypes().size(), 64u) << "the shared bucket had room for the rest";
    for (int i = 0; i < 2000; ++i) {
        connectFrom(unknown, 1, Endpoint{0x0D000000 + uint32_t(i), 1});
    }
    EXPECT_EQ(hub_.stats().sources, 16u);
    EXPECT_EQ(sentTypes().size(), 1000u - 48u) << "newcomers beyond the table draw on one bucket";
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// A Register and a Connect name whatever address their senders wrote: relayed datagrams go
// toward a side only once it has answered the server's check there.
class RendezvousHubRelayTest : public RendezvousHubTest {
  protected:
    static constexpr uint64_t kToken = 7;
    void SetUp() override {
        registerFrom(id_, kHost);
        connectFrom(id_, kToken, kClient);
        sent_.clear();
    }
    size_t sentTo(const Endpoint& to) {
        return size_t(
            std::count_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.to == to; }));
    }
    size_t bytesTo(const Endpoint& to) {
        size_t total = 0;
        for (const Sent& s : sent_) {
            total += s.to == to ? s.bytes.size() : 0;
        }
        return total;
    }
    const Identity id_ = identityNumber(1);
};

TEST_F(RendezvousHubRelayTest, NothingReachesASideThatHasNotAnsweredItsCheck) {
    // The host's Register may have come from a spoofed address: a flood from the client
    // reaches it as one check per interval, never as the flood.
    const Bytes datagram = wrapRelay(kToken, std::vector<uint8_t>(1188, 0xA5));
    for (int i = 0; i < 1000; ++i) {
        deliver(datagram, kClient);
        clock_.advance(1'000'000);  // 1 ms: one second in all
    }
    const size_t checks = sentTo(kHost);
    EXPECT_GE(checks, 1u);
    EXPECT_LE(checks, 5u) << "one check per 250 ms";
    EXPECT_LE(bytesTo(kHost), 5 * (kRelayHeaderSize + 21));
    for (const Sent& s : sent_) {
        EXPECT_TRUE(test::answerToCheck(s.bytes)) << "only checks went out";
    }
    // An echo with the wrong secret, or from elsewhere, confirms nothing.
    sent_.clear();
    WireMessage forged;
    forged.type = uint8_t(WireType::Probe);
    forged.token = kToken;
    forged.isReply = true;
    forged.probeTime = 12345;
    deliver(wrapRelay(kToken, encodeWireMessage(forged)), kHost);
    clock_.advance(seconds(1));
    deliver(datagram, kClient);
    for (const Sent& s : sent_) {
        EXPECT_TRUE(test::answerToCheck(s.bytes));
    }
    // The real answers open the pair both ways.
    answerChecks();
    deliver(datagram, kClient);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].to, kHost);
    EXPECT_EQ(sent_[0].bytes, datagram);
    sent_.clear();
    deliver(wrapRelay(kToken, test::bytesOf("back")), kHost);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].to, kClient);
}

TEST_F(RendezvousHubRelayTest, APairAndASenderHaveTheirRates) {
    deliver(wrapRelay(kToken, {}), kClient);
    answerChecks();
    const RendezvousLimits defaults;
    const Bytes small = wrapRelay(kToken, std::vector<uint8_t>(100, 1));
    // The clock stands: the pair's burst of datagrams, then nothing.
    for (int i = 0; i < int(defaults.relayDatagrams.burst) + 100; ++i) {
        deliver(small, kClient);
    }
    EXPECT_EQ(sentTo(kHost), size_t(defaults.relayDatagrams.burst) - 1) << "one for the checks";
    // A second's refill, then large datagrams: the sender's byte budget ends it first.
    clock_.advance(seconds(1));
    sent_.clear();
    const Bytes large = wrapRelay(kToken, std::vector<uint8_t>(1388, 2));
    for (int i = 0; i < 5000; ++i) {
        deliver(large, kClient);
    }
    EXPECT_LE(bytesTo(kHost), size_t(defaults.relayBytes.burst));
    EXPECT_GE(bytesTo(kHost), size_t(defaults.relayBytes.burst) - 2 * large.size());
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

TEST_F(RendezvousHubTest, AClientsIntroductionListsOneHostCandidateMoreThanItsConnect) {
    // Whoever sent the Connect may have written a victim's address as its source: the
    // Introduce toward it stays within a few bytes of the Connect.
    const Identity id = identityNumber(1);
    std::vector<Endpoint> hostCandidates;
    for (uint32_t i = 0; i < 8; ++i) {
        hostCandidates.push_back(Endpoint{0xC0A80001 + i, 9000});
    }
    deliver(makeRegister(id, clock_.unixMs(), hostCandidates), kHost);
    for (size_t listed : {0u, 1u, 3u, 7u, 8u}) {
        sent_.clear();
        const Bytes connect = encodeWireMessage(
            connectMessage(id.id, 100 + listed, std::vector<Endpoint>(listed, kClient)));
        deliver(connect, kClient);
        ASSERT_EQ(sent_.size(), 2u);
        const WireMessage toClient = decodeWireMessage(sent_[1].bytes);
        ASSERT_EQ(sent_[1].to, kClient);
        EXPECT_EQ(toClient.endpoints.size(), std::min<size_t>(8, listed + 1)) << listed;
        EXPECT_LE(sent_[1].bytes.size(), connect.size() + 4) << listed;
    }
}

}  // namespace
}  // namespace ov

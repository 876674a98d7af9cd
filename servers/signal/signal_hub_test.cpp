// The hub's time-dependent parts with fake peers and an injected clock.
#include "servers/signal/signal_hub.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "signal/signal_message.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;

class FakePeer final : public SignalPeer {
  public:
    explicit FakePeer(std::string name) : name_(std::move(name)) {}
    void sendText(std::string text) override { sent.push_back(std::move(text)); }
    void closeWith(SignalCloseCode code, std::string reason) override {
        closedWith = code;
        closeReason = std::move(reason);
    }
    const std::string& remote() const override { return name_; }

    Json last() const { return sent.empty() ? Json() : parseJson(sent.back()); }

    std::vector<std::string> sent;
    std::optional<SignalCloseCode> closedWith;
    std::string closeReason;

  private:
    std::string name_;
};

class SignalHubTest : public ::testing::Test {
  protected:
    SignalHubTest() : hub_([this](const std::string& line) { log_.push_back(line); }) {}

    // Brings host online through challenge and auth.
    std::string online(FakePeer& host) {
        Key32 seed{};
        seed.fill(0x42);
        const Key32 pub = ed25519PublicKey(seed);
        const std::string id = hostIdFromPublicKey(pub);
        hub_.hostConnected(host, id);
        const std::string nonce = readChallenge(host.last()).nonce;
        hub_.onMessage(host, makeSignedAuth(seed, pub, id, nonce), t0_);
        EXPECT_EQ(signalType(host.last()), SignalType::Ready);
        return id;
    }

    SignalHub hub_;
    std::vector<std::string> log_;
    const SignalHub::Clock::time_point t0_ = SignalHub::Clock::time_point() + 1h;
};

TEST_F(SignalHubTest, UnansweredOfferExpiresAfterAMinute) {
    FakePeer host("h"), client("c"), other("o");
    const std::string id = online(host);
    hub_.clientConnected(client, id);
    hub_.onMessage(client, makeOffer(1, {}), t0_);
    const std::string sid = readForwardedOffer(host.last())->sid;
    EXPECT_EQ(hub_.pendingExchanges(), 1u);

    hub_.clientConnected(other, id);
    hub_.onMessage(other, R"({"type":"ping"})", t0_ + 61s);
    EXPECT_EQ(hub_.pendingExchanges(), 0u);
    hub_.onMessage(host, makeAnswer(sid, {"1.2.3.4:5"}), t0_ + 62s);
    EXPECT_EQ(client.sent.size(), 1u);  // only its "ready"
}

TEST_F(SignalHubTest, DisconnectsCleanUpEveryTable) {
    FakePeer host("h"), client("c");
    const std::string id = online(host);
    hub_.clientConnected(client, id);
    hub_.onMessage(client, makeOffer(1, {}), t0_);
    hub_.disconnected(client);
    EXPECT_EQ(hub_.pendingExchanges(), 0u);
    hub_.disconnected(host);
    EXPECT_EQ(hub_.onlineHosts(), 0u);
    EXPECT_EQ(log_.back(), "host " + id + " offline");
}

TEST_F(SignalHubTest, ForwardedCandidatesAreBounded) {
    FakePeer host("h"), client("c");
    const std::string id = online(host);
    hub_.clientConnected(client, id);
    std::vector<std::string> many(100, "10.0.0.1:1");
    many.insert(many.begin(), std::string(100, 'x'));  // too long for an endpoint: dropped
    hub_.onMessage(client, makeOffer(1, many), t0_);
    auto offer = readForwardedOffer(host.last());
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->candidates.size(), kMaxForwardedCandidates);
    EXPECT_EQ(offer->candidates.front(), "10.0.0.1:1");
}

TEST_F(SignalHubTest, ClientsCannotAuthenticate) {
    FakePeer client("c");
    hub_.clientConnected(client, "ABCDEFGHJK");
    hub_.onMessage(client, R"({"type":"auth","pub":"x","sig":"y"})", t0_);
    hub_.onMessage(client, R"({"type":"answer","sid":"1"})", t0_);
    EXPECT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(hub_.onlineHosts(), 0u);
}

}  // namespace
}  // namespace ov

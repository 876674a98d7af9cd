#pragma once
// The signaling server's routing: which hosts are online under which ID, the challenge and its
// check, offers forwarded to hosts under a server-chosen "sid" and answers routed back.
// Knows nothing of sockets: connections appear as SignalPeer. One thread (the io thread);
// time comes in as a parameter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "servers/signal/offer_rate_limiter.hpp"
#include "servers/signal/signal_path.hpp"
#include "signal/json.hpp"

namespace ov {

// WebSocket close codes the hub asks for (RFC 6455 7.4.1).
enum class SignalCloseCode : uint16_t { GoingAway = 1001, PolicyViolation = 1008 };

// One open WebSocket connection as the hub sees it. Stays valid until the hub has been told
// it is gone (disconnected or forget).
class SignalPeer {
  public:
    virtual void sendText(std::string text) = 0;
    // Sends what is queued, then closes with the code and reason.
    virtual void closeWith(SignalCloseCode code, std::string reason) = 0;
    // The remote address and port, for log lines.
    virtual const std::string& remote() const = 0;

  protected:
    ~SignalPeer() = default;
};

constexpr size_t kChallengeNonceBytes = 32;
constexpr std::chrono::seconds kExchangeLifetime{60};  // an unanswered offer is then dropped
constexpr size_t kMaxForwardedCandidates = 32;
constexpr size_t kMaxCandidateSize = 64;   // "255.255.255.255:65535" is 21
constexpr size_t kMaxOfferNonceSize = 64;  // a 63-bit decimal is at most 19

class SignalHub {
  public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string&)>;

    explicit SignalHub(Log log);
    SignalHub(const SignalHub&) = delete;
    SignalHub& operator=(const SignalHub&) = delete;

    // A new host connection: sends it a challenge with a fresh random nonce.
    void hostConnected(SignalPeer& peer, const std::string& hostId);
    // A new client connection for a host ID: "ready" at once.
    void clientConnected(SignalPeer& peer, const std::string& targetId);
    // One received text message.
    void onMessage(SignalPeer& peer, const std::string& text, Clock::time_point now);
    // A host that has not authenticated by now is closed.
    void authDeadline(SignalPeer& peer);
    // The connection ended: a host goes offline (waiting clients get "host-gone"), a client's
    // pending offers are dropped.
    void disconnected(SignalPeer& peer);
    // Drops every trace of peer without sending anything (for teardown, when other peers may
    // be gone already).
    void forget(SignalPeer& peer);

    size_t onlineHosts() const { return hosts_.size(); }
    size_t pendingExchanges() const { return exchanges_.size(); }

  private:
    struct PeerState {
        SignalRole role = SignalRole::Client;
        std::string id;
        std::string nonce;           // host: the challenge it must sign
        bool authenticated = false;  // host: its auth verified
        bool closing = false;        // refused or replaced: further input is ignored
        std::set<std::string> sids;  // exchanges this peer takes part in
    };
    struct Exchange {
        SignalPeer* client = nullptr;
        SignalPeer* host = nullptr;
        Clock::time_point created;
    };

    void onHostMessage(SignalPeer& peer, PeerState& state, const Json& message);
    void onClientMessage(SignalPeer& peer, PeerState& state, const Json& message,
                         Clock::time_point now);
    void authenticate(SignalPeer& peer, PeerState& state, const Json& message);
    void refuse(SignalPeer& peer, PeerState& state, const std::string& why);
    void takeOffline(SignalPeer& host, PeerState& state, std::string_view why);
    void dropExchange(const std::string& sid);
    void expireExchanges(Clock::time_point now);
    std::string newSid() const;
    void note(const std::string& line) const;

    Log log_;
    std::unordered_map<SignalPeer*, PeerState> peers_;
    std::unordered_map<std::string, SignalPeer*> hosts_;   // authenticated, by host ID
    std::unordered_map<std::string, Exchange> exchanges_;  // by sid
    OfferRateLimiter offers_;
    Clock::time_point lastExpiry_{};
};

}  // namespace ov

#pragma once
// The signaling server's routing: which hosts are online under which ID, the challenge and its
// check, offers forwarded to hosts under a server-chosen "sid" and answers routed back, within
// this node or, with a SignalCluster, to and from the other nodes.
// Knows nothing of sockets: connections appear as SignalPeer. One thread (the io thread);
// time comes in as a parameter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "servers/common/log_budget.hpp"
#include "servers/signal/offer_rate_limiter.hpp"
#include "servers/signal/signal_cluster.hpp"
#include "servers/signal/signal_path.hpp"
#include "signal/json.hpp"

namespace ov {

// WebSocket close codes the hub asks for (RFC 6455 7.4.1).
enum class SignalCloseCode : uint16_t {
    GoingAway = 1001,
    PolicyViolation = 1008,
    TryAgainLater = 1013,
};

// One open WebSocket connection as the hub sees it. Stays valid until the hub has been told
// it is gone (disconnected or forget).
class SignalPeer {
  public:
    virtual void sendText(std::string text) = 0;
    // Sends what is queued, then closes with the code and reason.
    virtual void closeWith(SignalCloseCode code, std::string reason) = 0;
    // The remote address and port, for log lines.
    virtual const std::string& remote() const = 0;
    // The address the limits per source count against: remote() without its port.
    virtual std::string source() const;
    // A client's offer was taken (forwarded or refused): the server's wait for one restarts.
    virtual void offered() {}

  protected:
    ~SignalPeer() = default;
};

constexpr size_t kChallengeNonceBytes = 32;
constexpr std::chrono::seconds kExchangeLifetime{60};  // an unanswered offer is then dropped
constexpr size_t kMaxForwardedCandidates = 32;
constexpr size_t kMaxCandidateSize = 64;   // "255.255.255.255:65535" is 21
constexpr size_t kMaxOfferNonceSize = 64;  // a 63-bit decimal is at most 19
// Offers one source address may make to one host ID a minute, under the host's ceiling
// (kOffersPerWindow), so that one source cannot spend a host's whole allowance.
constexpr size_t kOffersPerSource = 3;

// What the hub has done since it started, for /metrics.
struct SignalHubCounters {
    uint64_t offersForwarded = 0;     // to a host on this node
    uint64_t offersToCluster = 0;     // sent on for a host on another node
    uint64_t offersFromCluster = 0;   // from another node, forwarded to a host here
    uint64_t answersForwarded = 0;    // to a client here, from a host here or elsewhere
    uint64_t refusedOffline = 0;      // offers for a host not online
    uint64_t refusedHostLimit = 0;    // over the host's ceiling
    uint64_t refusedSourceLimit = 0;  // over one source's share
    uint64_t hostsRefused = 0;        // bad auth or none in time
    uint64_t hostsReplaced = 0;       // a newer connection for the ID took over
};

class SignalHub {
  public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string&)>;

    explicit SignalHub(Log log, SignalCluster* cluster = nullptr);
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

    // From the other nodes: an offer for a host here, the answer or an error for an offer of
    // a client here, and a newer connection elsewhere for a host here.
    void remoteOffer(const RemoteOffer& offer, Clock::time_point now);
    void remoteAnswer(const std::string& sid, const std::vector<std::string>& candidates);
    void remoteError(const std::string& sid, const std::string& code);
    void remoteReplaced(const std::string& hostId, const std::string& connection);

    size_t onlineHosts() const { return hosts_.size(); }
    size_t pendingExchanges() const { return exchanges_.size(); }
    const SignalHubCounters& counters() const { return counters_; }
    uint64_t logLinesSuppressed() const { return logBudget_.suppressed(); }

  private:
    struct PeerState {
        SignalRole role = SignalRole::Client;
        std::string id;
        std::string nonce;           // host: the challenge it must sign
        std::string connection;      // host: its name in the cluster, once authenticated
        bool authenticated = false;  // host: its auth verified
        bool closing = false;        // refused or replaced: further input is ignored
        std::set<std::string> sids;  // exchanges this peer takes part in
    };
    struct Exchange {
        SignalPeer* client = nullptr;  // null: the client is on node `origin`
        SignalPeer* host = nullptr;    // null: the host is on another node
        Clock::time_point created;
        std::string origin;
    };

    void onHostMessage(SignalPeer& peer, PeerState& state, const Json& message,
                       Clock::time_point now);
    void onClientMessage(SignalPeer& peer, PeerState& state, const Json& message,
                         Clock::time_point now);
    void authenticate(SignalPeer& peer, PeerState& state, const Json& message,
                      Clock::time_point now);
    void refuse(SignalPeer& peer, PeerState& state, const std::string& why);
    void replace(SignalPeer& old, std::string_view why);
    void takeOffline(SignalPeer& host, PeerState& state, std::string_view why);
    void dropExchange(const std::string& sid);
    void expireExchanges(Clock::time_point now);
    std::string newSid() const;
    void note(const std::string& line) const;
    // A line about what one source did, within that source's log budget.
    void noteFrom(const SignalPeer& peer, const std::string& line, Clock::time_point now);

    Log log_;
    SignalCluster* cluster_;
    std::unordered_map<SignalPeer*, PeerState> peers_;
    std::unordered_map<std::string, SignalPeer*> hosts_;   // authenticated, by host ID
    std::unordered_map<std::string, Exchange> exchanges_;  // by sid
    OfferRateLimiter offers_;                              // per host ID: the ceiling
    OfferRateLimiter sourceOffers_{kOffersPerSource};      // per source address and host ID
    LogBudget logBudget_;
    SignalHubCounters counters_;
    uint64_t connections_ = 0;  // authenticated host connections so far, to name them
    Clock::time_point lastExpiry_{};
};

}  // namespace ov

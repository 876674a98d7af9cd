#pragma once
// The cluster of signaling nodes through Redis, with hiredis's blocking API on two threads of
// its own: one runs commands in order (presence, offers, replies), one holds the subscription
// to this node's channel. Nothing here blocks the io thread; what comes from the other nodes
// is handed to it through `post`.
//
// Redis layout (db from the URL):
//   ov:host:<ID>    "<node> <connection>", with a time-to-live of kPresenceTtl, refreshed
//                   every kPresenceRefresh by the node holding the host;
//   ov:node:<node>  the channel of one node: JSON objects with "type" offer, answer, error or
//                   replaced.
// Without Redis (unreachable at start, or lost) the node serves its own connections, offers for
// hosts elsewhere are answered "offline", and it publishes its hosts again once Redis is back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "servers/signal/signal_cluster.hpp"

namespace ov {

class MetricsText;
class SignalHub;

constexpr std::chrono::seconds kPresenceTtl{15};
constexpr std::chrono::seconds kPresenceRefresh{5};
constexpr std::chrono::seconds kRedisRetry{1};

struct RedisAddress {
    std::string host;
    uint16_t port = 6379;
    unsigned db = 0;
};

// "redis://host[:port][/db]"; throws UsageError with a one-line message.
RedisAddress parseRedisUrl(const std::string& url);

class RedisCluster final : public SignalCluster {
  public:
    using Post = std::function<void(std::function<void(SignalHub&)>)>;
    using Log = std::function<void(const std::string&)>;

    RedisCluster(RedisAddress address, Post post, Log log);
    ~RedisCluster() override;  // stops
    RedisCluster(const RedisCluster&) = delete;
    RedisCluster& operator=(const RedisCluster&) = delete;

    void start();
    void stop();  // joins both threads; any thread but those

    const std::string& node() const;  // this node's name: random, new at each start
    // The cluster's figures; any thread.
    void writeMetrics(MetricsText& metrics) const;

    void hostOnline(const std::string& hostId, const std::string& connection) override;
    void hostOffline(const std::string& hostId, const std::string& connection) override;
    void offer(const RemoteOffer& offer) override;
    void answer(const std::string& node, const std::string& sid,
                const std::vector<std::string>& candidates) override;
    void error(const std::string& node, const std::string& sid, const std::string& code) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov

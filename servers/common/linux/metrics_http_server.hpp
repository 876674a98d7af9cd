#pragma once
// A small HTTP server of its own thread for a server whose main loop is not asio (the
// rendezvous server): GET /metrics and /healthz only, one request per connection, with the same
// guards as the signaling server's port: open connections per source address and in all,
// a time limit for the request, a header size limit, no bodies.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ov {

constexpr size_t kMetricsConnectionsPerSource = 8;
constexpr size_t kMetricsConnections = 256;

struct MetricsHttpServerConfig {
    std::string address = "127.0.0.1";
    uint16_t port = 0;                     // 0: any free port
    std::function<std::string()> metrics;  // the page, on the server's thread
    std::function<void(const std::string&)> log;
};

class MetricsHttpServer {
  public:
    // Binds and starts its thread; throws std::runtime_error "cannot listen on ...".
    explicit MetricsHttpServer(MetricsHttpServerConfig config);
    ~MetricsHttpServer();  // stops and joins
    MetricsHttpServer(const MetricsHttpServer&) = delete;
    MetricsHttpServer& operator=(const MetricsHttpServer&) = delete;

    uint16_t port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov

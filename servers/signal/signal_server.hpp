#pragma once
// orvane-signal: the WebSocket signaling server (ws://, or wss:// with a certificate) around
// SignalHub. Runs on one asio io_context; every member is for that context's thread only,
// except port() and secure(), which never change after construction.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace ov {

struct SignalServerState;  // the acceptor, the hub and the open connections

constexpr uint16_t kDefaultSignalPort = 8080;
constexpr size_t kSignalMessageMax = 16 * 1024;         // larger messages end the connection
constexpr size_t kDefaultConnectionsPerSource = 32;     // open connections per remote address
constexpr std::chrono::seconds kSignalAuthTimeout{10};  // a host must answer its challenge
// A client offers about 1.5 s after "ready"; one that has not offered by then is closed (1008),
// and so is one still open a minute after its last offer.
constexpr std::chrono::seconds kSignalOfferTimeout{15};
// Output waiting for a peer that does not read; past it the connection is closed (1008).
constexpr size_t kSignalPendingOutputMax = 256 * 1024;
constexpr size_t kDescriptorReserve = 64;  // descriptors kept back from connections

struct SignalServerConfig {
    std::string address = "127.0.0.1";
    uint16_t port = kDefaultSignalPort;  // 0: any free port (see SignalServer::port)
    std::string certFile;                // PEM certificate chain; with keyFile the server is wss
    std::string keyFile;                 // PEM private key
    size_t maxMessageSize = kSignalMessageMax;
    size_t maxConnectionsPerSource = kDefaultConnectionsPerSource;
    std::chrono::milliseconds authTimeout = kSignalAuthTimeout;
    std::chrono::milliseconds offerTimeout = kSignalOfferTimeout;
    std::chrono::milliseconds afterOfferTimeout = std::chrono::seconds(60);
    size_t maxPendingOutput = kSignalPendingOutputMax;
    int socketSendBuffer = 0;   // SO_SNDBUF of accepted connections; 0: the system's default
    size_t maxConnections = 0;  // open connections in all, metrics ones included; 0: no cap
    // A second listening address that serves only /metrics and /healthz; empty: none (both are
    // on the main address in any case).
    std::string metricsAddress;
    uint16_t metricsPort = 0;
    // redis://host:port[/db]: share presence and pass offers with the other nodes; empty: one
    // node on its own.
    std::string redisUrl;
    // A load balancer in front (its address): connections from it are counted against the
    // last address of their X-Forwarded-For header instead. Empty: none trusted.
    std::string trustedProxy;
    std::function<void(const std::string&)> log;  // one line per event, no newline
};

class SignalServer {
  public:
    // Loads the certificate, binds and starts accepting; throws std::runtime_error with a
    // readable message when the certificate or the address cannot be used.
    SignalServer(boost::asio::io_context& io, SignalServerConfig config);
    // Destroy only when the io_context is not running, or on its thread.
    ~SignalServer();
    SignalServer(const SignalServer&) = delete;
    SignalServer& operator=(const SignalServer&) = delete;

    uint16_t port() const { return port_; }
    uint16_t metricsPort() const { return metricsPort_; }  // 0 without a metrics address
    bool secure() const { return secure_; }

    // Stops accepting and closes every connection ("server shutting down", 1001); connections
    // that do not finish the closing handshake in time are cut. The io_context then runs out
    // of work.
    void stop();

  private:
    std::shared_ptr<SignalServerState> state_;
    uint16_t port_ = 0;
    uint16_t metricsPort_ = 0;
    bool secure_ = false;
};

}  // namespace ov

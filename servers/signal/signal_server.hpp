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

struct SignalServerConfig {
    std::string address = "127.0.0.1";
    uint16_t port = kDefaultSignalPort;  // 0: any free port (see SignalServer::port)
    std::string certFile;                // PEM certificate chain; with keyFile the server is wss
    std::string keyFile;                 // PEM private key
    size_t maxMessageSize = kSignalMessageMax;
    size_t maxConnectionsPerSource = kDefaultConnectionsPerSource;
    std::chrono::milliseconds authTimeout = kSignalAuthTimeout;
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
    bool secure() const { return secure_; }

    // Stops accepting and closes every connection ("server shutting down", 1001); connections
    // that do not finish the closing handshake in time are cut. The io_context then runs out
    // of work.
    void stop();

  private:
    std::shared_ptr<SignalServerState> state_;
    uint16_t port_ = 0;
    bool secure_ = false;
};

}  // namespace ov

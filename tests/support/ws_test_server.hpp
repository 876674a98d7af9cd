#pragma once
// A scriptable WebSocket/HTTP server on 127.0.0.1 for tests: each accepted connection runs
// the test's script on a thread of its own, so a test can make the server answer HTTP errors,
// fragment or mix message types, close in any way, or never answer at all.
// Beast on Linux (with optional TLS); plain Winsock with its own framing on Windows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::test {

// One accepted connection. Every call blocks the script's thread only; when the server stops,
// pending reads return empty and writes fail quietly.
class WsPeer {
  public:
    virtual ~WsPeer() = default;

    // The request line's target ("/v1/host/X?q=1") and a header's value ("" when absent);
    // both read the request on first use.
    virtual std::string target() = 0;
    virtual std::string header(const std::string& name) = 0;
    // The TLS server name the client sent (SNI); empty without TLS or without the extension.
    virtual std::string serverName() = 0;

    // Answers the request with this HTTP status and a short body instead of upgrading.
    virtual void refuse(int status) = 0;
    // Completes the upgrade with 101 Switching Protocols.
    virtual void accept() = 0;

    // The next text message, skipping binary ones; empty once the client has closed (see
    // clientCloseStatus) or the connection has ended. A client's close frame is answered.
    virtual std::optional<std::string> readText() = 0;
    virtual void sendText(std::string_view text) = 0;
    virtual void sendBinary(std::string_view bytes) = 0;
    // One message in several frames: the first carries the type, the rest are continuations.
    virtual void sendFragments(const std::vector<std::string>& parts, bool binary) = 0;
    // Sends a close frame (without any payload when `status` is empty), then reads until the
    // client's answering close frame or the end of the connection.
    virtual void close(std::optional<uint16_t> status, std::string_view reason = {}) = 0;
    // Ends the TCP connection without a close frame.
    virtual void drop() = 0;
    // After readText returned empty: the status of the client's close frame, if one came.
    virtual std::optional<uint16_t> clientCloseStatus() const = 0;
    // Keeps the connection open, reading nothing, until the server stops.
    virtual void hold() = 0;
};

using WsScript = std::function<void(WsPeer&)>;

// PEM texts of the server's certificate chain and key (Linux only).
struct WsTls {
    std::string certificatePem;
    std::string privateKeyPem;
};

class WsTestServer {
  public:
    // Listens at once; `script` runs for every connection (when it returns, the connection is
    // dropped). With `tls`, connections start with a TLS handshake (Linux only).
    explicit WsTestServer(WsScript script, std::optional<WsTls> tls = std::nullopt);
    // Stops: ends every connection and waits for every script.
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    uint16_t port() const;
    // "ws://127.0.0.1:<port>" (or wss://) followed by `path`.
    std::string url(std::string_view path = {}) const;
    // Waits until `count` connections have been accepted; false if the limit passed first.
    bool waitForConnections(int count,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Upgrades and answers every text message with the same text until the client closes.
    static WsScript echo();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
uint16_t unusedLoopbackPort();

}  // namespace ov::test

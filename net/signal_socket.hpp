#pragma once
// The signaling connection as the sessions see it: a WebSocket that carries whole text
// messages, made by a connector the application passes in.

#include <functional>
#include <memory>
#include <string>

namespace ov {

// Both run on the socket's own thread; an empty callback is not called.
struct SignalCallbacks {
    std::function<void(const std::string&)> onMessage;  // one complete text message
    std::function<void(const std::string&)> onClosed;   // once, with the reason, when it ends
};

// A connection that never reconnects: once it has reported onClosed it stays dead.
// send and close may be called from any thread. The destructor closes the connection and
// returns without calling back afterwards; it must not run on the socket's own thread
// (the sessions destroy sockets from their loop thread).
class SignalSocket {
  public:
    virtual ~SignalSocket() = default;
    // Sends one text message, or queues it until the connection is open.
    virtual void send(const std::string& text) = 0;
    // Starts the closing handshake (status 1000); only the first call acts.
    virtual void close() = 0;
};

// Opens a socket for a ws:// or wss:// URL. Failures after the start arrive through
// onClosed; null only when the socket cannot even start.
using SignalConnector =
    std::function<std::unique_ptr<SignalSocket>(const std::string& url, SignalCallbacks callbacks)>;

}  // namespace ov

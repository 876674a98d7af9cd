#pragma once
// A session's signaling connection: one socket at a time, whose messages and close are heard
// on the session's loop thread. A socket replaced or dropped since is no longer heard.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/event_loop.hpp"
#include "net/signal_socket.hpp"

namespace ov {

class SignalLink {
  public:
    using Handler = std::function<void(const std::string&)>;

    // The loop must outlive the link: a socket's thread posts to it until the socket is gone.
    explicit SignalLink(EventLoop& loop);
    ~SignalLink();  // destroys the socket, which then calls back no more
    SignalLink(const SignalLink&) = delete;
    SignalLink& operator=(const SignalLink&) = delete;

    // Loop thread. Opens a socket to url in place of the current one. onText (each message)
    // and onClosed (the reason) run on the loop thread while owner lives and this socket is
    // the current one. False when the connector made no socket.
    bool open(const SignalConnector& connector, const std::string& url,
              std::weak_ptr<const void> owner, Handler onText, Handler onClosed);
    // Nothing without a socket.
    void send(const std::string& text) const;
    // Starts the closing handshake; the socket is still heard.
    void close() const;
    // Destroys the socket; nothing more of it is heard.
    void drop();

  private:
    EventLoop& loop_;
    std::unique_ptr<SignalSocket> socket_;
    uint64_t generation_ = 0;  // the socket whose callbacks are heard
};

}  // namespace ov

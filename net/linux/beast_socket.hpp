#pragma once
// The Linux signaling socket: a WebSocket client over Boost.Beast, with OpenSSL for wss://
// (the system's trust store, SNI and host-name checks). It behaves as the Windows socket
// does, with the same reason texts; its error numbers are the library's own.

#include <memory>
#include <string>
#include <thread>

#include "net/signal_socket.hpp"

namespace ov {

class BeastSocket : public SignalSocket {
  public:
    // Starts the socket's thread, which connects to `url` (ws:// or wss://) at once and runs
    // every callback. `caFile` names a PEM file of certificates to trust besides the
    // system's (a self-hosted server's own certificate); empty for the system's alone.
    BeastSocket(std::string url, SignalCallbacks callbacks, std::string caFile = {});
    // Closes (status 1000), gives the server the closing grace to answer, then drops the
    // connection and joins the thread (a name lookup that is still running is left to end on
    // its own); nothing is called back once it returns. Must not run on the socket's own
    // thread (tolerated from inside a callback: the thread then ends by itself).
    ~BeastSocket() override;
    BeastSocket(const BeastSocket&) = delete;
    BeastSocket& operator=(const BeastSocket&) = delete;

    // Any thread: sends one text message, or queues it until the upgrade completes. Messages
    // leave in call order; dropped once close has been called.
    void send(const std::string& text) override;
    // Any thread: the first call starts the closing handshake (status 1000), right away when
    // open, else as soon as the upgrade completes (after the queued messages).
    void close() override;

    struct Core;  // what the socket shares with its thread

  private:
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

// The connector the Linux programs pass to the sessions (null only if no thread can start).
SignalConnector beastConnector(std::string caFile = {});

}  // namespace ov

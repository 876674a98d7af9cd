#pragma once
// The Windows signaling socket: a WebSocket client over WinHTTP's WebSocket functions, with
// its own thread for the blocking connection steps and the receive loop.

#include <memory>
#include <string>
#include <thread>

#include "net/signal_socket.hpp"

namespace ovwin {

class WinHttpSocket : public ov::SignalSocket {
  public:
    // Starts the socket's thread, which connects to `url` (ws:// or wss://) at once; every
    // failure arrives through onClosed, on that thread.
    WinHttpSocket(std::string url, ov::SignalCallbacks callbacks);
    // Closes (status 1000) and waits for the thread; a thread still blocked in WinHTTP after
    // the closing grace is left to end on its own and calls nothing back. Must not run on the
    // socket's own thread (tolerated from inside a callback: the thread then ends by itself).
    ~WinHttpSocket() override;
    WinHttpSocket(const WinHttpSocket&) = delete;
    WinHttpSocket& operator=(const WinHttpSocket&) = delete;

    // Any thread: sends one UTF-8 text message, or queues it until the upgrade completes.
    // Dropped once close has been called.
    void send(const std::string& text) override;
    // Any thread: the first call starts the closing handshake (status 1000), right away when
    // the WebSocket is open, else as soon as the upgrade completes.
    void close() override;

    struct Core;  // what the socket shares with its thread

  private:
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

// The connector of the Windows build: always a socket, connecting in the background (null
// only if no thread can be started).
ov::SignalConnector winhttpConnector();

}  // namespace ovwin

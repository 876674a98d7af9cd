#pragma once
// A session's public endpoint by STUN: Binding Requests to one server, and the mapped
// endpoint of the answer to the latest of them.

#include <optional>
#include <span>

#include "net/event_loop.hpp"
#include "net/stun.hpp"
#include "wire/endpoint.hpp"

namespace ov {

class StunProbe {
  public:
    // Until a server is set nothing is sent and no sender is the server.
    void setServer(const Endpoint& server);
    bool hasServer() const { return server_.has_value(); }
    bool isServer(const Endpoint& from) const { return server_ && from == *server_; }

    // count copies of one new request (UDP may lose any of them); nothing without a server.
    void send(const EventLoop& loop, int count);
    // Takes an answer; true when it answers the latest request with an endpoint other than
    // the one known.
    bool onAnswer(std::span<const uint8_t> datagram);

    const std::optional<Endpoint>& publicEndpoint() const { return public_; }
    void forget() { public_.reset(); }

  private:
    std::optional<Endpoint> server_;
    StunTransactionId transaction_{};
    std::optional<Endpoint> public_;
};

}  // namespace ov

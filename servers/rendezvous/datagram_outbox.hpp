#pragma once
// The datagrams that a server loop's handling of one received batch answers with, handed to
// the system together afterwards (one sendmmsg where Linux has it). A datagram that lies in
// the receive buffers is queued by reference, as it stays valid until the next receive;
// anything else (answers built on the spot) is copied in. One thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "net/udp_socket.hpp"
#include "wire/endpoint.hpp"

namespace ov {

class DatagramOutbox {
  public:
    // [receiveBegin, receiveEnd): the receive buffers whose contents outlive flush().
    DatagramOutbox(const uint8_t* receiveBegin, const uint8_t* receiveEnd);

    void add(const Endpoint& to, std::span<const uint8_t> bytes);
    size_t size() const { return queued_.size(); }
    // Sends what was added, in order, and empties the outbox; returns how many were sent.
    size_t flush(const UdpSocket& socket);

  private:
    struct Queued {
        Endpoint to;
        const uint8_t* received;  // nullptr: at `offset` in copies_
        size_t offset;
        size_t size;
    };
    const uint8_t* receiveBegin_;
    const uint8_t* receiveEnd_;
    std::vector<Queued> queued_;
    std::vector<uint8_t> copies_;
    std::vector<OutgoingDatagram> batch_;
};

}  // namespace ov

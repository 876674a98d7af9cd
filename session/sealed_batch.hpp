#pragma once
// Session packets sealed straight into one send batch for a path and sent together: the
// transfer engine's window of pieces leaves with one system call instead of one per piece.
// Loop thread only. The owner flushes after every receive pass and every other call into the
// engine that may send.

#include <cstdint>
#include <optional>
#include <span>

#include "crypto/secure_channel.hpp"
#include "net/datagram_batch.hpp"
#include "net/event_loop.hpp"
#include "net/path.hpp"
#include "wire/byte_codec.hpp"

namespace ov {

class SealedBatch {
  public:
    explicit SealedBatch(const EventLoop& loop) : loop_(loop) {}
    // Whatever is still held is sent.
    ~SealedBatch() { flush(); }
    SealedBatch(const SealedBatch&) = delete;
    SealedBatch& operator=(const SealedBatch&) = delete;

    // Seals plain now, under the channel's next sequence number, for path (wrapped for the
    // relay on a relayed path). What the batch holds for another path, or a full batch, is
    // sent first, so datagrams leave in the order they were sealed.
    void add(SecureChannel& channel, const Path& path, std::span<const uint8_t> plain);
    // Sends what is held, in order.
    void flush();

  private:
    const EventLoop& loop_;
    DatagramBatch batch_;
    std::optional<Path> path_;
    Bytes relayHeader_;  // of path_ when it is relayed
};

}  // namespace ov

#pragma once
// File and clipboard transfer over the session: offers, a congestion window of pieces,
// acknowledgements, holes resent on duplicate acknowledgements, go-back-N rewinds as the last
// resort, completion, refusal and time-outs, in both directions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "wire/packet.hpp"

namespace ov {

constexpr uint8_t kTransferKindClipboard = 1;
constexpr uint8_t kTransferKindFile = 2;

constexpr uint8_t kTransferInProgress = 0;
constexpr uint8_t kTransferComplete = 1;
constexpr uint8_t kTransferRefused = 2;

constexpr int64_t kMillisecond = 1'000'000;  // nanoseconds

constexpr uint64_t kTransferWindow = 262'144;         // the congestion window's cap (256 KiB)
constexpr size_t kTransferPiece = 1100;               // bytes of one TransferData
constexpr size_t kMaxClipboardBytes = 1'048'576;      // 1 MiB, both directions
constexpr int32_t kAckEveryPieces = 16;               // receiver acknowledges every 16 pieces...
constexpr int64_t kAckInterval = 100 * kMillisecond;  // ... and every 100 ms
constexpr int64_t kOfferRepeat = 200 * kMillisecond;  // unanswered offers repeat
constexpr int64_t kRewindAfter = 300 * kMillisecond;  // no progress: go back to the ack
constexpr int64_t kTransferTimeout = 30'000 * kMillisecond;      // no progress: give up
constexpr int64_t kTransferServiceInterval = 20 * kMillisecond;  // how often to run service
constexpr size_t kMaxFinishedTransfers = 256;  // beyond this the finished map starts afresh
// Names tried beside an existing file ("name (1).ext" ... ) before the offer is refused.
constexpr unsigned kMaxNumberedNames = 999;
// Incoming transfers held at once; further offers wait unanswered (their sender repeats them)
// so a peer cannot open files or clipboard buffers without bound.
constexpr size_t kMaxIncomingTransfers = 64;

// The first outgoing transfer ID from a 64-bit random draw: odd, bit 31 clear.
constexpr uint32_t firstTransferId(uint64_t draw) {
    return (static_cast<uint32_t>(draw) & 0x7FFFFFFEu) | 1u;
}

// Not thread-safe: every operation, and every callback it raises, runs on the owning session's
// event-loop thread. Callbacks and the send function may call the engine's operations again
// (but must not destroy it).
class TransferEngine {
  public:
    using SendFunction = std::function<void(const Packet&)>;
    // Nanoseconds of a steady clock.
    using Clock = std::function<int64_t()>;

    // Slots in this order; each may be empty (an empty incomingFile refuses every file).
    struct Callbacks {
        std::function<void(const std::string& text)> clipboardReceived;
        // Returns where to save the offered file; an empty path refuses it. A file already
        // there is kept: the transfer goes to "name (1).ext" beside it (or (2), ...), the path
        // that fileReceived then names.
        std::function<std::string(const std::string& name, uint64_t size)> incomingFile;
        std::function<void(const std::string& path)> fileReceived;
        std::function<void(const std::string& name)> fileSent;
        // An outgoing transfer failed, or an incoming file could not be saved.
        std::function<void(const std::string& text)> transferError;
        std::function<void(const std::string& name, uint64_t done, uint64_t total, bool receiving)>
            progress;
    };

    // Reads the steady clock and draws the first transfer ID from the system generator.
    TransferEngine(SendFunction send, Callbacks callbacks);
    // With an injected clock and the random draw for the first transfer ID.
    TransferEngine(SendFunction send, Callbacks callbacks, Clock clock, uint64_t idDraw);
    // Closes every file; partially received files stay on disk.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Offers clipboard text unless it is empty, longer than 1 MiB, or the last clipboard text
    // sent or received.
    void sendText(const std::string& text);
    // Offers a file (UTF-8 path); false, with "Cannot read " + path, when it cannot be opened.
    bool sendFile(const std::string& path);
    // Offers an open descriptor, which the engine takes over, under a name and size.
    bool sendFd(int descriptor, const std::string& name, uint64_t size);

    // Consumes TransferOffer, TransferData and TransferAck; false for any other type.
    bool handlePacket(const Packet& packet);
    // The periodic work: offers, streaming, rewinds, time-outs, timed acknowledgements.
    void service();
    // Drops every transfer and deletes partially received files; keeps the finished map and
    // the last clipboard text.
    void reset();

    size_t outgoingCount() const;
    size_t incomingCount() const;
    size_t finishedCount() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov

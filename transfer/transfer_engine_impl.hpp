#pragma once
// Private state of ov::TransferEngine, shared by its sending and receiving halves.

#include <map>
#include <vector>

#include "transfer/range_set.hpp"
#include "transfer/read_ahead.hpp"
#include "transfer/send_window.hpp"
#include "transfer/transfer_engine.hpp"
#include "transfer/transfer_file.hpp"
#include "transfer/write_behind.hpp"

namespace ov {

// Tenths of total that done stands for, 10 for an empty transfer; exact for any 64-bit sizes.
inline int32_t transferTenth(uint64_t done, uint64_t total) {
    if (total == 0) {
        return 10;
    }
    const auto tenth = static_cast<unsigned __int128>(done) * 10 / total;
    return tenth > 10 ? 11 : static_cast<int32_t>(tenth);
}

struct OutgoingTransfer {
    uint32_t id = 0;
    uint8_t kind = kTransferKindFile;
    std::string name;  // shown to the peer; empty for clipboard text
    uint64_t size = 0;
    std::string text;           // clipboard text
    ReadAhead file;             // open for reading (files)
    uint64_t acknowledged = 0;  // highest byte count the receiver acknowledged
    uint64_t sent = 0;          // next offset to send; acknowledged <= sent
    bool accepted = false;      // an acknowledgement has arrived
    int32_t progressTenth = 0;  // last progress step reported
    int64_t lastHeard = 0;      // creation, then the latest advancing acknowledgement
    int64_t lastRewind = 0;
    int64_t lastOffer = 0;
    bool offered = false;        // the offer went out at least once
    bool offerRepeated = false;  // ... and again, so its answer times no round trip
    SendWindow flow;             // how far to send, what to resend
};

struct IncomingTransfer {
    uint8_t kind = kTransferKindFile;
    std::string name;  // sanitised
    std::string path;  // where the file is written
    uint64_t size = 0;
    std::string text;            // clipboard text, size bytes
    WriteBehind file;            // "wb+" (files)
    RangeSet ranges;             // received prefix and pieces beyond it
    int32_t unacknowledged = 0;  // pieces since the last acknowledgement
    int32_t progressTenth = 0;
    int64_t lastAcknowledgement = 0;
};

struct TransferEngine::Impl {
    Impl(SendFunction send, Callbacks callbacks, Clock clock, uint64_t idDraw);

    // Sending half (transfer_sender.cpp).
    void startOutgoing(OutgoingTransfer transfer);
    // Starts a file transfer, or reports "Cannot read " + shownOnError for a file not open.
    bool startFile(TransferFile file, std::string name, uint64_t size,
                   const std::string& shownOnError);
    void pump();
    void finishOutgoing(uint32_t id, const std::string& error);
    void onAck(const Packet& packet);
    void serviceOutgoing();

    // Receiving half (transfer_receiver.cpp).
    void onOffer(const Packet& packet);
    void onData(const Packet& packet);
    void serviceIncoming();
    void dropIncoming();

    void sendAck(uint32_t id, uint64_t bytes, uint8_t status);

    SendFunction send;
    Callbacks callbacks;
    Clock clock;
    uint32_t nextId;
    std::map<uint32_t, OutgoingTransfer> outgoing;
    std::map<uint32_t, IncomingTransfer> incoming;
    std::map<uint32_t, uint8_t> finished;  // final status of completed or refused incoming
    std::string lastClipboardText;

  private:
    enum class PieceResult { Sent, Blocked, Failed };
    PieceResult sendNextPiece(uint32_t id);
    // The piece at offset, which may have been sent before, not bounded by the window;
    // advance: it is the next piece, and the transfer's sent offset moves past it.
    PieceResult sendPieceAt(uint32_t id, uint64_t offset, bool advance);
    void acknowledge(uint32_t id, IncomingTransfer& transfer, int64_t now);
    void complete(uint32_t id);
    void refuse(uint32_t id);
    // Refuses an incoming file that could not be saved, removes what reached the disk and
    // tells the application.
    void failIncoming(uint32_t id, const std::string& error);
    void reportError(const std::string& error);
    void recordFinished(uint32_t id, uint8_t status);

    Packet piece_;             // reused for every TransferData, so pieces cost no allocation
    bool pieceInUse_ = false;  // a send of piece_ is under way (re-entered from the send)
};

}  // namespace ov

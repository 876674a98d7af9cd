// The connected client session: sealed packets from the host, video delivery, RTT and clock
// offset, the statistics line, and the transfer engine.
#include <random>

#include "crypto/secure_channel.hpp"
#include "session/client_session_impl.hpp"
#include "session/session_packet.hpp"
#include "session/transfer_hookup.hpp"
#include "wire/decode_error.hpp"

namespace ov {

namespace {

constexpr double kNsPerMs = 1e6;
constexpr double kPercent = 100.0;

}  // namespace

double ClientSession::Impl::msSinceHost(uint64_t clientTime, uint64_t hostTime) const {
    // In unsigned arithmetic, which wraps: a host time from the wire may be anything, and
    // signed overflow would be undefined.
    const int64_t ns =
        static_cast<int64_t>(clientTime + static_cast<uint64_t>(rtt.clockOffset()) - hostTime);
    return static_cast<double>(ns) / kNsPerMs;
}

void ClientSession::Impl::onSealed(const uint8_t* data, size_t size) {
    if (!channel)
        return;
    if (config.simulatedLossPercent > 0) {
        const double draw = std::generate_canonical<double, 64>(lossGenerator) * kPercent;
        if (config.simulatedLossPercent > draw)
            return;
    }
    const std::optional<Bytes> plain = openPacket(*channel, data, size);
    if (!plain)
        return;
    stats.addBytes(size);
    lastDataAt = clock.now();
    recordArrival(data, size);
    if (onRateStatus(*plain))
        return;
    if (const std::optional<Packet> packet = decodedPacket(*plain))
        onPacket(*packet);
}

void ClientSession::Impl::onPacket(const Packet& p) {
    const bool connected = state == ClientState::Connected;
    switch (static_cast<PacketType>(p.type)) {
        case PacketType::VideoFragment:
            if (connected)
                video.add(p.video, p.payload, clock.now(), rtt.smoothed());
            break;
        case PacketType::Pong:
            onPong(p);
            break;
        case PacketType::AuthResult:
            if (state == ClientState::Authenticating)
                onAuthResult(p);
            break;
        case PacketType::Bye:
            if (connected) {
                reconnect.stopReconnecting();
                stopWithError(p.byeReason == kByeSleeping
                                  ? "The host is going to sleep, restart or shut down."
                                  : "The host ended the session.");
            }
            break;
        case PacketType::TransferOffer:
        case PacketType::TransferData:
        case PacketType::TransferAck:
            if (connected && transfers)
                transfers->handlePacket(p);  // what it sends leaves after the pass
            break;
        case PacketType::HostData:
            if (connected && callbacks.onHostData)
                callbacks.onHostData(p.payload);
            break;
        case PacketType::DisplayList:
            if (callbacks.onDisplayList)
                callbacks.onDisplayList(p.displays, p.displayIndex);
            break;
        case PacketType::WakeInfo:
            if (!hostIdText.empty() && callbacks.onWakeInfo)
                callbacks.onWakeInfo(hostIdText, p.hardwareAddress, p.addresses);
            break;
        case PacketType::HostFlag:
            if (callbacks.onHostFlag)
                callbacks.onHostFlag(p.hostFlag);
            break;
        case PacketType::WindowList:
            if (callbacks.onWindowList)
                callbacks.onWindowList(p.windows);
            break;
        case PacketType::AudioFormat:
        case PacketType::AudioData:
            // Sound before the PIN check passed is nobody's: dropped.
            if (connected && callbacks.onAudio)
                callbacks.onAudio(p, rtt.clockOffset());
            break;
        default:
            break;
    }
}

void ClientSession::Impl::onPong(const Packet& pong) {
    const int64_t t = clock.now();
    if (const auto measured = rtt.onPong(t, pong.echoTime, pong.hostTime))
        stats.record(Series::Rtt, static_cast<double>(*measured) / kNsPerMs, t);
}

bool ClientSession::Impl::onFrameDelivered(const AssembledFrame& frame,
                                           const EncodedFrame& encoded) {
    const VideoHeader& h = frame.header;
    const int64_t t = clock.now();
    // A viewer that takes frames counts them as it presents them (framePresented): a frame
    // handed on may still fail to decode.
    if (!callbacks.onFrame)
        stats.addFrame();
    stats.record(Series::Encode,
                 static_cast<double>(static_cast<int64_t>(h.encodeTime - h.captureTime)) / kNsPerMs,
                 t);
    stats.record(Series::Network, msSinceHost(frame.completionTime, h.sendTime), t);
    if (callbacks.onFrame)
        return callbacks.onFrame(encoded, h);
    stats.record(Series::EndToEnd, msSinceHost(t, h.captureTime), t);
    return true;
}

void ClientSession::Impl::sendPacket(const Packet& packet) const {
    if (!channel || !hostPath)
        return;
    sendOn(*hostPath, sealPacket(*channel, encodePacket(packet)));
}

void ClientSession::Impl::sendIfConnected(const Packet& packet) const {
    if (state == ClientState::Connected)
        sendPacket(packet);
}

void ClientSession::Impl::sendKeyframeRequest() const {
    sendPacket(packetOf(PacketType::KeyframeRequest));
}

void ClientSession::Impl::videoService() {
    if (state == ClientState::Connected) {
        video.service(clock.now(), rtt.smoothed());
        sendDueReport();
    }
}

void ClientSession::Impl::statsTick() {
    // While a lost connection is being regained the line goes on, at 0 fps, so the viewer
    // shows the stall rather than the last good second.
    if ((state != ClientState::Connected && !reconnect.reconnecting()) || !callbacks.onStats)
        return;
    callbacks.onStats(stats.takeLine(video.counters(), hostPath && hostPath->relay));
}

void ClientSession::Impl::setUpTransfers() {
    // Sent on the host path in any state: an offer made before connecting waits for it.
    transfers = std::make_unique<TransferEngine>(
        [this](const Packet& packet) {
            if (channel && hostPath)
                transferOut.add(*channel, *hostPath, encodePacket(packet));
        },
        transferCallbacks(
            {callbacks.onClipboardText, callbacks.onIncomingFile, callbacks.onFileReceived,
             callbacks.onTransferNotice, callbacks.onFileProgress, callbacks.onFileSent,
             callbacks.onTransferError},
            true));
}

}  // namespace ov

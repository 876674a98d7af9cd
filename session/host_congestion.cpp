// Pacing and rate control for the current client: video, parity and resends through the
// pacer, the client's receiver reports into the rate controller, and the target rate out to
// the encoder (onTargetRate), the pacer and the client (RateStatus).

#include "session/host_congestion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "crypto/secure_channel.hpp"
#include "session/host_session_impl.hpp"
#include "wire/decode_error.hpp"
#include "wire/rate_feedback.hpp"

namespace ov {

namespace {

constexpr size_t kKeyframeFlagOffset = 13;  // header, frame ID, index, count, codec
constexpr int64_t kMinPaceWaitNs = 100'000;

bool isKeyframeFragment(const Bytes& packet) {
    return packet.size() > kKeyframeFlagOffset && packet[3] == uint8_t(PacketType::VideoFragment) &&
           packet[kKeyframeFlagOffset] != 0;
}

uint64_t sealedSequence(const Bytes& sealed) {
    return sealed.size() >= kSealedHeaderSize ? loadBigEndian64(sealed.data() + kHeaderSize) : 0;
}

bool changedBy(int64_t now, int64_t before, double share) {
    return before <= 0 || std::fabs(double(now - before)) >= share * static_cast<double>(before);
}

std::string megabits(int64_t bitsPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bitsPerSecond) / 1e6);
    return text;
}

}  // namespace

HostCongestion::HostCongestion(int64_t minBitsPerSecond, int64_t maxBitsPerSecond)
    : config{minBitsPerSecond, maxBitsPerSecond,
             std::min(RateController::Config{}.startBitsPerSecond, maxBitsPerSecond)},
      pacer(int64_t(double(maxBitsPerSecond) * RateController::kPacingFactor)) {}

void HostCongestion::reset(int64_t nowNs, bool sendsReports) {
    controller = std::make_unique<RateController>(config, nowNs, sendsReports);
    pacer.clear();
    pacer.setRate(controller->pacingBitsPerSecond());
    history.clear();
    audioRate.clear();
    audioQueuedAt = 0;
    notifiedBitsPerSecond = loggedBitsPerSecond = statusBitsPerSecond = 0;
    statusSentAt = 0;
    overflowLogged = false;
}

void HostCongestion::audioQueued(int64_t nowNs, size_t sizeBytes) {
    audioRate.add(nowNs, sizeBytes);
    audioQueuedAt = nowNs;
}

int64_t HostCongestion::videoTarget(int64_t target, int64_t nowNs) const {
    // Sound that stopped (muted, or the client asked for none) takes nothing.
    if (audioQueuedAt == 0 || nowNs - audioQueuedAt > ArrivedRate::kWindowNs)
        return target;
    const int64_t audio = audioRate.bitsPerSecond().value_or(0);
    return std::max(target - audio, target / 2);
}

void HostSession::Impl::congestionClientAdmitted(bool sendsReports) {
    congestion.reset(wireClockNs(), sendsReports);
    applyRate();
}

void HostSession::Impl::queueVideo(uint32_t frameIndex, std::vector<IndexedPacket>& packets) {
    if (!congestion.controller)
        congestion.reset(wireClockNs(), false);
    const int64_t t = wireClockNs();
    if (!packets.empty() && isKeyframeFragment(packets.front().bytes)) {
        size_t bytes = 0;
        for (const IndexedPacket& packet : packets)
            bytes += packet.bytes.size();
        congestion.controller->onKeyframeQueued(bytes, t);
    }
    for (IndexedPacket& packet : packets) {
        PacedPacket paced;
        paced.frameId = frameIndex;
        paced.keyframe = isKeyframeFragment(packet.bytes);
        paced.bytes = packet.bytes;
        retransmit.put(frameIndex, packet.index, std::move(packet.bytes));
        if (!congestion.pacer.enqueue(std::move(paced), t)) {
            // The encoder outran the link: what waited is stale, and the frames behind it
            // need a new decode chain.
            congestion.controller->onPacerOverflow(t);
            if (!congestion.overflowLogged)
                log("send queue overflowed: video dropped, asking for a keyframe");
            congestion.overflowLogged = true;
            if (callbacks.onKeyframeRequest)
                callbacks.onKeyframeRequest();
            applyRate();
            break;
        }
    }
    retransmit.finishFrame(frameIndex);
    pace();
}

void HostSession::Impl::queueResend(uint32_t frameIndex, std::span<const uint8_t> fragment) {
    PacedPacket paced;
    paced.packetClass = PacketClass::Resend;
    paced.frameId = frameIndex;
    paced.bytes.assign(fragment.begin(), fragment.end());
    congestion.pacer.enqueue(std::move(paced), wireClockNs());
    if (congestion.controller)
        congestion.controller->onResendsRequested(1);
}

void HostSession::Impl::pace() {
    const PeerEntry* client = admittedClient();
    if (client == nullptr) {
        congestion.pacer.clear();
        return;
    }
    const int64_t t = wireClockNs();
    const std::vector<PacedPacket> batch = congestion.pacer.release(t);
    for (const PacedPacket& packet : batch) {
        const Bytes sealed = sealPacket(*client->channel, packet.bytes);
        sendOn(client->path, sealed);
        congestion.history.add(sealedSequence(sealed), t, sealed.size());
    }
    if (congestion.controller)
        congestion.controller->onDatagramsSent(batch.size());
    const std::optional<int64_t> next = congestion.pacer.nextReleaseNs(t);
    if (next && !congestion.paceTimer) {
        congestion.paceTimer =
            loop->after(std::max(*next - t, kMinPaceWaitNs), guarded(self, [](Impl& me) {
                            me.congestion.paceTimer.reset();
                            me.pace();
                        }));
    }
}

bool HostSession::Impl::onRateFeedback(PeerEntry& peer, const Path& path,
                                       std::span<const uint8_t> plain) {
    if (peekPacketType(plain) != kReceiverReportType)
        return false;
    // Only the admitted client's reports count; anyone else's are dropped unread.
    if (!peer.authenticated || currentClient != path || !congestion.controller)
        return true;
    ReceiverReport report;
    try {
        report = decodeReceiverReport(plain);
    } catch (const DecodeError&) {
        return true;
    }
    peer.lastHeard = clock.now();
    congestion.controller->onReport(report, congestion.history, wireClockNs());
    applyRate();
    return true;
}

void HostSession::Impl::congestionKeyframeRequest() {
    if (!congestion.controller)
        return;
    congestion.controller->onKeyframeRequest(wireClockNs());
    applyRate();
}

void HostSession::Impl::congestionResendRequest(size_t fragments) {
    if (congestion.controller && fragments > 1)
        congestion.controller->onResendsRequested(fragments -
                                                  1);  // the first counted in queueResend
}

void HostSession::Impl::congestionTick() {
    if (!congestion.controller || admittedClient() == nullptr)
        return;
    congestion.controller->tick(wireClockNs());
    applyRate();
}

void HostSession::Impl::applyRate() {
    RateController& c = *congestion.controller;
    const int64_t target = c.targetBitsPerSecond();
    congestion.pacer.setRate(c.pacingBitsPerSecond());
    const int64_t video = congestion.videoTarget(target, wireClockNs());
    if (changedBy(video, congestion.notifiedBitsPerSecond, kRateNotifyChange)) {
        congestion.notifiedBitsPerSecond = video;
        if (callbacks.onTargetRate)
            callbacks.onTargetRate(video);
    }
    if (changedBy(target, congestion.loggedBitsPerSecond, kRateLogChange)) {
        log("target rate " +
            (congestion.loggedBitsPerSecond ? megabits(congestion.loggedBitsPerSecond) + " -> "
                                            : std::string()) +
            megabits(target) + " Mbit/s (" + c.reason() + ")");
        congestion.loggedBitsPerSecond = target;
    }
    const int64_t t = wireClockNs();
    const PeerEntry* client = admittedClient();
    // Told only to a client that reports: one built without rate control never sees it.
    const bool reporting = c.mode() == RateController::Mode::Reports ||
                           c.mode() == RateController::Mode::ReportsStopped;
    if (client != nullptr && reporting &&
        (changedBy(target, congestion.statusBitsPerSecond, kRateStatusChange) ||
         t - congestion.statusSentAt >= kRateStatusIntervalNs)) {
        RateStatus status;
        status.targetBitsPerSecond = uint64_t(target);
        status.estimateBitsPerSecond = uint64_t(c.estimateBitsPerSecond());
        sendSealed(*client, encodeRateStatus(status));
        congestion.statusBitsPerSecond = target;
        congestion.statusSentAt = t;
    }
}

}  // namespace ov

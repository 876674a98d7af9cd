/*
 * Holds packets in three queues by class and lets them out against a token bucket that may run
 * into debt. enqueue and release refill the bucket before anything else, while nextReleaseNs takes
 * the level as it stands. queuedBytes_ must follow each push, pop and drop, since the overflow
 * test and the queue delay are computed from it.
 */
#include "congestion/pacer.hpp"

#include <algorithm>

namespace ov {

namespace {

constexpr double kNsPerSecond = 1e9;

// Frame IDs compare as unsigned 32-bit numbers that wrap.
bool frameBefore(uint32_t a, uint32_t b) {
    // 0xFFFFFFFF comes before 2: the difference is -3 as a signed number.
    return static_cast<int32_t>(a - b) < 0;
}

}  // namespace

Pacer::Pacer(int64_t bitsPerSecond) : rate_(std::max(bitsPerSecond, kMinBitsPerSecond)) {
    tokens_ = static_cast<double>(burstBytes());
}

void Pacer::setRate(int64_t bitsPerSecond) {
    rate_ = std::max(bitsPerSecond, kMinBitsPerSecond);
    // A lower rate means a smaller bucket, so surplus is cut; debt is kept.
    tokens_ = std::min(tokens_, static_cast<double>(burstBytes()));
}

int64_t Pacer::burstBytes() const {
    const int64_t bytes = rate_ / 8 * kBurstNs / 1'000'000'000;
    return std::max<int64_t>(bytes, kMinBurstBytes);
}

void Pacer::refill(int64_t nowNs) {
    if (!haveRefill_) {
        lastRefill_ = nowNs;
        haveRefill_ = true;
        return;
    }
    // A clock that went backwards refills nothing; it never drains the bucket either.
    const int64_t elapsed = std::max<int64_t>(0, nowNs - lastRefill_);
    lastRefill_ = std::max(lastRefill_, nowNs);
    tokens_ += static_cast<double>(rate_) / 8.0 * static_cast<double>(elapsed) / kNsPerSecond;
    tokens_ = std::min(tokens_, static_cast<double>(burstBytes()));
}

bool Pacer::enqueue(PacedPacket packet, int64_t nowNs) {
    refill(nowNs);
    // Runs before the packet is queued. Fragments of the same keyframe already waiting have an
    // equal ID and stay.
    if (packet.packetClass == PacketClass::Video && packet.keyframe)
        dropOlderThan(packet.frameId);
    const size_t index = static_cast<size_t>(packet.packetClass);
    queuedBytes_ += packet.bytes.size();
    queues_[std::min<size_t>(index, 2)].push_back(std::move(packet));
    if (queuedBytes_ > kMaxQueueBytes || queueDelayNs() > kMaxQueueDelayNs) {
        ++overflows_;
        dropVideo();
        return false;
    }
    return true;
}

std::vector<PacedPacket> Pacer::release(int64_t nowNs) {
    refill(nowNs);
    std::vector<PacedPacket> out;
    for (auto& queue : queues_) {
        // The test is on the level before the packet, so the last one out may leave debt for later
        // refills to repay; until then the lower classes get nothing either.
        while (!queue.empty() && tokens_ >= 0) {
            tokens_ -= static_cast<double>(queue.front().bytes.size());
            queuedBytes_ -= queue.front().bytes.size();
            out.push_back(std::move(queue.front()));
            queue.pop_front();
        }
    }
    return out;
}

std::optional<int64_t> Pacer::nextReleaseNs(int64_t nowNs) const {
    if (queuedPackets() == 0)
        return std::nullopt;
    if (tokens_ >= 0)
        return nowNs;
    const double waitNs = -tokens_ * 8.0 * kNsPerSecond / static_cast<double>(rate_);
    // The wait counts from the last refill, and the extra nanosecond makes up for the truncation,
    // which could otherwise name a time just before the debt is repaid.
    return std::max(nowNs, lastRefill_) + static_cast<int64_t>(waitNs) + 1;
}

size_t Pacer::queuedPackets() const {
    return queues_[0].size() + queues_[1].size() + queues_[2].size();
}

int64_t Pacer::queueDelayNs() const {
    return static_cast<int64_t>(static_cast<double>(queuedBytes_) * 8.0 * kNsPerSecond /
                                static_cast<double>(rate_));
}

void Pacer::dropOlderThan(uint32_t frameId) {
    for (size_t q = 1; q < 3; ++q) {
        auto& queue = queues_[q];
        const auto keep = std::stable_partition(queue.begin(), queue.end(), [&](const auto& p) {
            return !frameBefore(p.frameId, frameId);
        });
        for (auto it = keep; it != queue.end(); ++it) {
            queuedBytes_ -= it->bytes.size();
            ++dropped_;
        }
        queue.erase(keep, queue.end());
    }
}

void Pacer::dropVideo() {
    for (size_t q = 1; q < 3; ++q) {
        for (const PacedPacket& p : queues_[q]) {
            queuedBytes_ -= p.bytes.size();
            ++dropped_;
        }
        queues_[q].clear();
    }
}

void Pacer::clear() {
    for (auto& queue : queues_)
        queue.clear();
    queuedBytes_ = 0;
    tokens_ = static_cast<double>(burstBytes());
    // The next refill then only sets the time base, so the idle time before it adds no tokens.
    haveRefill_ = false;
}

}  // namespace ov

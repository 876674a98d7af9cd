/*
 * Turns the packets of a sound stream into samples the playback device can pull. A format packet
 * picks the decoder; each data packet then passes the stream and sequence checks, is decoded into
 * pcm_ and goes to the jitter buffer. Decoding runs outside mutex_, which covers the buffer and
 * the statistics, so the device's fill does not wait for the codec. Frames are dropped until a
 * format has been accepted, and accepting a new stream number restarts the frame numbering and
 * resets the buffer.
 */
#include "audio/audio_receiver.hpp"

#include <algorithm>

#include "audio/percentile.hpp"

namespace ov {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

AudioReceiver::AudioReceiver(DecoderFactory makeDecoder, Log log)
    : makeDecoder_(std::move(makeDecoder)), log_(std::move(log)) {}

void AudioReceiver::onPacket(const Packet& packet, int64_t nowNs) {
    if (packet.type == uint8_t(PacketType::AudioFormat))
        onFormat(packet.audioFormat);
    else if (packet.type == uint8_t(PacketType::AudioData))
        onData(packet.audio, packet.payload, nowNs);
}

// A repeat of the current stream's announcement returns early, so periodic copies disturb neither
// the decoder nor the buffered sound.
void AudioReceiver::onFormat(const AudioFormat& format) {
    if (haveFormat_ && format.stream == format_.stream) {
        if (!(format == format_)) {
            std::lock_guard lock(mutex_);
            ++stats_.formatsRejected;  // a stream keeps the format it started with
        }
        return;
    }
    // Built in a local first: if the factory throws, decoder_ and format_ are untouched and the
    // current stream plays on.
    std::unique_ptr<AudioDecoder> decoder;
    try {
        decoder = makeDecoder_(format);
    } catch (const AudioCodecError& e) {
        {
            std::lock_guard lock(mutex_);
            ++stats_.formatsRejected;
        }
        // Once a format has been accepted, later rejections show only in the count.
        if (log_ && !haveFormat_)
            log_(std::string("audio: cannot play the host's sound: ") + e.what());
        return;
    }
    decoder_ = std::move(decoder);
    format_ = format;
    haveFormat_ = true;
    // The next frame becomes frame 0 whatever its sequence number, which lets a viewer join
    // mid-stream.
    haveSequence_ = false;
    std::lock_guard lock(mutex_);
    buffer_.reset();
    ++stats_.streams;
    stats_.playing = true;
}

void AudioReceiver::onData(const AudioHeader& header, std::span<const uint8_t> frame,
                           int64_t nowNs) {
    if (!haveFormat_ || header.stream != format_.stream) {
        std::lock_guard lock(mutex_);
        ++stats_.framesDropped;
        return;
    }
    // For example, 960 samples at 48 kHz give 20,000,000 ns.
    const int64_t frameNs = int64_t(format_.frameSamples) * kNsPerSecond / kAudioSampleRate;
    int64_t number = 0;
    if (haveSequence_) {
        // The unsigned difference read as signed survives the wrap: 0 after 0xFFFFFFFF is step 1,
        // the same number again is 0, an older one is negative.
        int32_t step = int32_t(header.sequence - lastSequence_);
        if (step <= 0) {
            // Repeats and stragglers are dropped; a run of them means the host's numbering
            // went back for good (a restart without a new stream), which then goes on.
            if (++oldInARow_ <= kMaxOldInARow) {
                std::lock_guard lock(mutex_);
                ++stats_.framesDropped;
                return;
            }
            // The ninth in a row gets here and counts as the frame right after lastFrame_, so
            // buffer positions keep rising although the sequence fell.
            step = 1;
        }
        oldInARow_ = 0;
        number = lastFrame_ + step;
        // Concealment made in order keeps the decoder's state and the stream's length; a
        // longer gap is silence, and one beyond the jitter buffer's reach starts it over.
        if (step - 1 <= kMaxConcealedFrames) {
            // Going from 10 to 13 the step is 3: two frames are concealed, dated two and one frame
            // lengths before the one that arrived.
            for (int32_t k = 1; k < step; ++k) {
                decoder_->conceal(pcm_);
                // Unsigned, as on the wire: a hostile time wraps instead of overflowing.
                push(lastFrame_ + k, int64_t(header.captureTime - uint64_t((step - k) * frameNs)),
                     nowNs, false);
            }
        }
    }
    haveSequence_ = true;
    lastSequence_ = header.sequence;
    lastFrame_ = number;
    // A frame that fails to decode still fills its place, but counts as concealed and is pushed as
    // not measured.
    const bool ok = decoder_->decode(frame, pcm_);
    push(number, int64_t(header.captureTime), nowNs, ok);
}

void AudioReceiver::push(int64_t number, int64_t captureNs, int64_t nowNs, bool measured) {
    std::lock_guard lock(mutex_);
    if (measured)
        ++stats_.framesDecoded;
    else
        ++stats_.framesConcealed;
    // Frame numbers become sample positions: frame 3 of 960 samples starts at 2880.
    buffer_.push(number * format_.frameSamples, pcm_, captureNs, nowNs, measured);
}

void AudioReceiver::setClockOffset(int64_t hostMinusLocalNs) {
    std::lock_guard lock(mutex_);
    buffer_.setClockOffset(hostMinusLocalNs);
}

void AudioReceiver::setVideoDelay(int64_t delayNs) {
    std::lock_guard lock(mutex_);
    buffer_.setVideoDelay(delayNs);
}

void AudioReceiver::fill(std::span<float> out, int64_t nowNs, int64_t outputDelayNs) {
    std::lock_guard lock(mutex_);
    // A change in this count across the buffer's fill tells whether any sound was played.
    const uint64_t played = buffer_.stats().playedSamples;
    buffer_.fill(out, nowNs, outputDelayNs);
    lastOutputDelayNs_ = outputDelayNs;
    lastFillPlayed_ = buffer_.stats().playedSamples != played;
    if (!lastFillPlayed_)
        return;
    if (delays_.size() < kDelayHistory) {
        delays_.push_back(buffer_.lastDelayNs());
    } else {
        // The ring is full: nextDelay_ points at the oldest entry, which is overwritten.
        delays_[nextDelay_] = buffer_.lastDelayNs();
        nextDelay_ = (nextDelay_ + 1) % kDelayHistory;
    }
}

int64_t AudioReceiver::playingDelayNs() const {
    std::lock_guard lock(mutex_);
    return lastFillPlayed_ ? buffer_.lastDelayNs() : 0;
}

AudioReceiver::Stats AudioReceiver::stats() const {
    std::lock_guard lock(mutex_);
    Stats s = stats_;
    s.jitter = buffer_.stats();
    s.targetDelayNs = buffer_.targetDelayNs(lastOutputDelayNs_);
    s.delayP50Ns = percentileOf(delays_, 50);
    s.delayP95Ns = percentileOf(delays_, 95);
    s.lastDelayNs = buffer_.lastDelayNs();
    return s;
}

}  // namespace ov

/*
 * Holds received sound as one unbroken run of stereo samples from index start_, and plays each a
 * target delay after its capture. push ties stream indexes to the host's clock, measures how long
 * frames travel and appends them. fill asks that mapping which index is due at the speaker, and
 * repeats, skips or jumps to stay near it. What fill has played is trimmed away, and playIndex_
 * tells push which late samples no longer matter.
 */
#include "audio/jitter_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "audio/audio_block.hpp"
#include "audio/percentile.hpp"

namespace ov {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
// An error of 1.6 ms moves the mapping by 0.1 ms, so jitter in single capture times averages out
// while steady drift is followed.
constexpr double kCaptureSmoothing = 1.0 / 16;  // of each frame's capture-time error

// Times and positions come from the wire: the arithmetic on them runs wide and is clamped to
// +-2^62, so a hostile capture time or sequence jump cannot overflow.
using Wide = __int128;
constexpr Wide kLimit = Wide(1) << 62;

int64_t clampWide(Wide v) {
    return int64_t(std::clamp(v, -kLimit, kLimit));
}

// Multiplies before dividing to keep the fraction: 10 ms gives 480 samples at 48 kHz.
int64_t samplesIn(Wide ns) {
    return clampWide(ns * kAudioSampleRate / kNsPerSecond);
}

}  // namespace

// Leaves stats_, offsetNs_ and videoDelayNs_ alone; they outlive a stream.
void JitterBuffer::reset() {
    anchored_ = false;
    captureErrorNs_ = 0;
    samples_.clear();
    start_ = 0;
    playing_ = false;
    transits_.clear();
    networkNs_ = 0;
}

// Starts a new run at index but keeps the measured transits, which describe the network and not
// the stream. The first anchor does not count as a restart.
void JitterBuffer::restart(int64_t index, int64_t captureNs) {
    if (anchored_)
        ++stats_.restarts;
    stats_.droppedSamples += samples_.size() / 2;
    samples_.clear();
    start_ = index;
    anchored_ = true;
    anchorIndex_ = index;
    anchorNs_ = captureNs;
    captureErrorNs_ = 0;
    playing_ = false;
}

int64_t JitterBuffer::hostTimeOf(int64_t index) const {
    return clampWide(Wide(anchorNs_) +
                     (Wide(index) - anchorIndex_) * kNsPerSecond / kAudioSampleRate +
                     int64_t(captureErrorNs_));
}

// The inverse of hostTimeOf: both must use the same anchor and correction, or playback would aim
// at the wrong sample.
int64_t JitterBuffer::indexAt(Wide hostNs) const {
    return clampWide(Wide(anchorIndex_) + samplesIn(hostNs - anchorNs_ - int64_t(captureErrorNs_)));
}

void JitterBuffer::push(int64_t index, std::span<const float> samples, int64_t captureNs,
                        int64_t arrivalNs, bool measured) {
    const int64_t frames = int64_t(samples.size() / 2);
    if (frames == 0)
        return;
    const int64_t maxBuffered = samplesIn(kMaxBufferedNs);
    int64_t end = start_ + int64_t(samples_.size() / 2);
    const bool farAway = index > end + maxBuffered || index + frames < start_ - maxBuffered;
    if (!anchored_ || farAway) {
        restart(index, captureNs);
        end = index;
    } else {
        const double error = double(captureNs) - double(hostTimeOf(index));
        // Small errors are smoothed in, large ones start over. Frames that are not measured can
        // still trigger this, but never move the correction or the transits.
        if (std::fabs(error) > double(kMaxCaptureJumpNs)) {
            restart(index, captureNs);  // the host's clock or stream jumped
            end = index;
        } else if (measured) {
            captureErrorNs_ += (error)*kCaptureSmoothing;
        }
    }
    if (measured)
        addTransit(arrivalNs, clampWide(Wide(arrivalNs) + offsetNs_ - captureNs));

    // Nothing before what is held or already played; a gap before the frame becomes silence.
    const int64_t from = std::max({index, end, playing_ ? playIndex_ : start_});
    // An empty buffer simply moves its start; silence is inserted only behind samples already
    // held, to keep the run unbroken.
    if (samples_.empty())
        start_ = from;
    else if (from > end)
        samples_.insert(samples_.end(), size_t(2 * (from - end)), 0.0f);
    if (from >= index + frames) {
        stats_.droppedSamples += uint64_t(frames);
        return;
    }
    // Cuts off the overlap: with sound held up to 1200, a frame of 480 at 960 loses its first 240
    // samples.
    stats_.droppedSamples += uint64_t(from - index);
    samples_.insert(samples_.end(), samples.begin() + 2 * (from - index), samples.end());
    const int64_t held = int64_t(samples_.size() / 2);
    if (held > maxBuffered)
        trimTo(start_ + held - maxBuffered, true);
}

// The 95th percentile lets a few very late frames pass without raising the delay for all. Expiry
// looks only at the front, so it relies on arrival times that do not go backwards.
void JitterBuffer::addTransit(int64_t arrivalNs, int64_t transitNs) {
    transits_.push_back({arrivalNs, transitNs});
    while (!transits_.empty() && transits_.front().arrivalNs < arrivalNs - kWindowNs)
        transits_.pop_front();
    std::vector<int64_t> values;
    values.reserve(transits_.size());
    for (const Transit& t : transits_)
        values.push_back(t.transitNs);
    networkNs_ = percentileOf(std::move(values), 95);
}

void JitterBuffer::trimTo(int64_t index, bool unplayed) {
    const int64_t drop = std::min(index - start_, int64_t(samples_.size() / 2));
    if (drop <= 0)
        return;
    if (unplayed)
        stats_.droppedSamples += uint64_t(drop);
    samples_.erase(samples_.begin(), samples_.begin() + ptrdiff_t(2 * drop));
    start_ += drop;
}

// A negative transit, possible when the clock offset is off, counts as zero. Sound waits for
// slower video, but never beyond kMaxDelayNs.
int64_t JitterBuffer::targetDelayNs(int64_t outputDelayNs) const {
    const int64_t own = std::max<int64_t>(networkNs_, 0) + outputDelayNs + kMarginNs;
    return std::min(std::max(own, videoDelayNs_), kMaxDelayNs);
}

// The index must lie within the held run; fill checks that before calling.
float JitterBuffer::sampleAt(int64_t index, int channel) const {
    return samples_[size_t(2 * (index - start_) + channel)];
}

void JitterBuffer::fill(std::span<float> out, int64_t nowNs, int64_t outputDelayNs) {
    // Silence comes first, so early returns and missing samples need no writes of their own.
    std::fill(out.begin(), out.end(), 0.0f);
    const int64_t frames = int64_t(out.size() / 2);
    if (!anchored_ || frames == 0)
        return;
    const int64_t speakerNs = nowNs + outputDelayNs;
    // The sample due when this block reaches the speaker: local time plus offsetNs_ is host time,
    // less the target delay.
    const int64_t wanted = indexAt(Wide(speakerNs) + offsetNs_ - targetDelayNs(outputDelayNs));
    const int64_t end = start_ + int64_t(samples_.size() / 2);
    if (!playing_) {
        if (samples_.empty() || wanted < start_) {
            stats_.silentSamples += uint64_t(frames);
            return;  // the first sound is not due yet
        }
        playing_ = true;
        playIndex_ = wanted;
        aheadSamples_ = 0;
        stretch_ = 0;
    }
    const int64_t ahead = playIndex_ - wanted;  // > 0: playing sound captured later than due
    if (std::llabs(ahead) > samplesIn(kResyncNs)) {
        ++stats_.jumps;
        playIndex_ = wanted;
        aheadSamples_ = 0;
        stretch_ = 0;
    } else {
        // A block a tenth as long as the smoothing time moves the average by a tenth of the gap;
        // longer blocks are capped at all of it.
        const double weight = std::min(1.0, double(frames) / double(samplesIn(kSmoothingNs)));
        aheadSamples_ += (double(ahead) - aheadSamples_) * weight;
    }
    // Between the two thresholds stretch_ keeps its value, so the correction does not flicker on
    // and off around one limit.
    if (std::fabs(aheadSamples_) > double(samplesIn(kToleranceNs)))
        stretch_ = aheadSamples_ > 0 ? 1 : -1;
    else if (std::fabs(aheadSamples_) < double(samplesIn(kSettledNs)))
        stretch_ = 0;
    // When ahead, a step of 0 repeats a sample and lets the due time catch up; when behind, 2
    // skips one.
    const int step = stretch_ > 0 ? 0 : stretch_ < 0 ? 2 : 1;
    bool played = false;
    for (int64_t k = 0; k < frames; ++k) {
        if (playIndex_ >= start_ && playIndex_ < end) {
            if (!played) {
                lastDelayNs_ = clampWide(Wide(speakerNs) + offsetNs_ - hostTimeOf(playIndex_));
                played = true;
            }
            out[size_t(2 * k)] = sampleAt(playIndex_, 0);
            out[size_t(2 * k + 1)] = sampleAt(playIndex_, 1);
            ++stats_.playedSamples;
        } else {
            ++stats_.silentSamples;
        }
        if (step != 1 && k % kStretchEvery == kStretchEvery - 1) {
            playIndex_ += step;
            ++stats_.stretchedSamples;
        } else {
            // Advances over missing samples too, so a gap takes its real time and later sound
            // stays on schedule.
            ++playIndex_;
        }
    }
    // The play position can run past the end when sound is missing, but start_ must stop there.
    // These samples are done with, so they do not count as dropped.
    trimTo(std::min(playIndex_, end), false);
}

}  // namespace ov

/*
 * Generates a test sine and measures how strongly one frequency is present in a signal. Tests of
 * the sound path can write a tone with fillTone and look for it with tonePieces, which cuts the
 * signal into pieces, asks toneShare about each and counts those above a threshold. toneShare
 * divides tonePower's result by the signal's mean square, so loudness cancels out. Nothing is kept
 * between calls.
 */
#include "audio/tone.hpp"

#include <cmath>
#include <numbers>

#include "audio/audio_block.hpp"

namespace ov {

static_assert(kAudioSampleRate == 48000, "tone.hpp names the rate in its defaults");

// At a whole number of hertz, 48000 samples hold whole cycles, so the wrapped index continues the
// phase seamlessly.
void fillTone(std::span<float> stereo, double frequencyHz, double amplitude, int64_t firstFrame) {
    const double step = 2 * std::numbers::pi * frequencyHz / kAudioSampleRate;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        // The phase from the index modulo the period keeps precision over hours of samples.
        const int64_t n = firstFrame + int64_t(i / 2);
        const float v = float(amplitude * std::sin(step * double(n % kAudioSampleRate)));
        stereo[i] = v;
        stereo[i + 1] = v;
    }
}

double tonePower(std::span<const float> interleaved, double frequencyHz, int channels, int channel,
                 int sampleRate) {
    const size_t n = interleaved.size() / size_t(channels);
    if (n == 0)
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequencyHz / sampleRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 =
            interleaved[i * size_t(channels) + size_t(channel)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // This is the squared magnitude of the correlation with the tone; dividing by n squared
    // removes the length. An amplitude of 0.5 gives about 0.0625.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return power / (double(n) * double(n));
}

// pieceFrames must be above 0, or the loop never advances. A tail shorter than a piece is ignored.
double tonePieces(std::span<const float> stereo, double frequencyHz, size_t pieceFrames) {
    const size_t piece = 2 * pieceFrames;
    size_t toned = 0, pieces = 0;
    for (size_t at = 0; at + piece <= stereo.size(); at += piece, ++pieces)
        toned += toneShare(stereo.subspan(at, piece), frequencyHz) > 0.3;
    return pieces ? double(toned) / double(pieces) : 0;
}

double toneShare(std::span<const float> stereo, double frequencyHz) {
    const size_t n = stereo.size() / 2;
    double energy = 0;
    for (size_t i = 0; i < n; ++i)
        energy += double(stereo[2 * i]) * stereo[2 * i];
    if (energy <= 0)
        return 0;
    // Mean square is amplitude^2 / 2 for a sine; its Goertzel power is amplitude^2 / 4.
    return tonePower(stereo, frequencyHz) / (energy / double(n));
}

}  // namespace ov

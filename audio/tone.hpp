#pragma once
// A sine tone and the Goertzel filter that finds it again: the test signal of the sound
// path, used by the tests and the synthetic host.

#include <cstdint>
#include <span>
#include <vector>

namespace ov {

// Fills interleaved stereo samples of a sine of frequencyHz at 48 kHz, both channels alike,
// from sample index firstFrame on (so consecutive calls join without a click).
void fillTone(std::span<float> stereo, double frequencyHz, double amplitude, int64_t firstFrame);

// The power of frequencyHz (the Goertzel filter) in one channel of interleaved samples, by
// default the left of stereo at 48 kHz, normalised so that a sine over whole periods gives
// about its amplitude squared / 4.
double tonePower(std::span<const float> interleaved, double frequencyHz, int channels = 2,
                 int channel = 0, int sampleRate = 48000);

// The power of frequencyHz relative to the signal's total (left channel): near 0.5 for a
// clean sine, near 0 when the tone is absent.
double toneShare(std::span<const float> stereo, double frequencyHz);

// The share of pieces of pieceFrames (interleaved stereo) whose toneShare at frequencyHz is
// above 0.3: a piece of 50 ms hears a tone whose pitch a stretch of half a percent moved,
// where a second-long filter would not.
double tonePieces(std::span<const float> stereo, double frequencyHz, size_t pieceFrames = 2'400);

}  // namespace ov

#include "audio/resampler.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <numeric>

namespace ov {

namespace {

constexpr int kZeroCrossings = 16;  // of the sinc on each side: ~100 dB stop band with the window
constexpr int kPhases = 512;        // kernel table steps per input frame, interpolated between
constexpr double kKaiserBeta = 9.0;
constexpr double kPassFraction = 0.97;  // of the lower Nyquist frequency kept in the pass band
constexpr int kMaxTablePhases = 4096;   // rate pairs with more phases interpolate the kernel

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

Resampler::Resampler(int inRate, int outRate) : inRate_(inRate), outRate_(outRate) {
    assert(inRate > 0 && outRate > 0);
    if (inRate_ == outRate_)
        return;
    cutoff_ = kPassFraction * std::min(1.0, double(outRate_) / inRate_);
    const double reach = kZeroCrossings / cutoff_;  // input frames to the window's edge
    halfWidth_ = int(std::ceil(reach));
    kernel_.resize(size_t(halfWidth_) * kPhases + 2);
    const double i0Beta = besselI0(kKaiserBeta);
    for (size_t i = 0; i < kernel_.size(); ++i) {
        const double x = double(i) / kPhases;
        if (x >= reach) {
            kernel_[i] = 0;
            continue;
        }
        const double t = cutoff_ * x * std::numbers::pi;
        const double sinc = x == 0 ? 1 : std::sin(t) / t;
        const double r = x / reach;
        kernel_[i] = float(cutoff_ * sinc * besselI0(kKaiserBeta * std::sqrt(1 - r * r)) / i0Beta);
    }
    // The rates of real devices share a large divisor (44.1 and 48 kHz: 300), so an output
    // frame falls on one of few positions between input frames: their weights, normalised
    // so a constant signal stays constant, are computed once.
    const int divisor = std::gcd(inRate_, outRate_);
    const int phases = outRate_ / divisor;
    if (phases <= kMaxTablePhases) {
        taps_ = 2 * halfWidth_;
        phaseStep_ = divisor;
        weights_.resize(size_t(phases) * size_t(taps_));
        for (int p = 0; p < phases; ++p) {
            const double fraction = double(p) * divisor / outRate_;
            float* w = &weights_[size_t(p) * size_t(taps_)];
            double sum = 0;
            for (int t = 0; t < taps_; ++t)
                sum += w[t] = float(tap(fraction - double(t + 1 - halfWidth_)));
            for (int t = 0; t < taps_; ++t)
                w[t] = float(w[t] / sum);
        }
    }
    // History of silence, so the first output frame sits on the first input frame.
    input_.assign(size_t(halfWidth_) * 2, 0.0f);
    positionFrame_ = size_t(halfWidth_);
}

double Resampler::tap(double offset) const {
    const double at = std::abs(offset) * kPhases;
    const size_t i = size_t(at);
    if (i + 1 >= kernel_.size())
        return 0;
    const double f = at - double(i);
    return kernel_[i] + f * (kernel_[i + 1] - kernel_[i]);
}

void Resampler::push(std::span<const float> frames) {
    assert(frames.size() % 2 == 0);
    input_.insert(input_.end(), frames.begin(), frames.end());
}

size_t Resampler::pull(std::span<float> out) {
    const size_t frames = input_.size() / 2;
    const size_t wanted = out.size() / 2;
    size_t made = 0;
    if (halfWidth_ == 0) {
        made = std::min(wanted, frames);
        std::copy_n(input_.begin(), made * 2, out.begin());
        input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(made * 2));
        return made;
    }
    while (made < wanted && positionFrame_ + size_t(halfWidth_) < frames) {
        const size_t first = positionFrame_ + 1 - size_t(halfWidth_);
        if (!weights_.empty()) {
            const float* w = &weights_[size_t(positionRemainder_ / phaseStep_) * size_t(taps_)];
            const float* x = &input_[2 * first];
            float left = 0, right = 0;
            for (int t = 0; t < taps_; ++t) {
                left += w[t] * x[2 * t];
                right += w[t] * x[2 * t + 1];
            }
            out[2 * made] = left;
            out[2 * made + 1] = right;
        } else {
            const double fraction = double(positionRemainder_) / outRate_;
            double left = 0, right = 0, weights = 0;
            for (size_t j = first; j <= positionFrame_ + size_t(halfWidth_); ++j) {
                const double w = tap(fraction - (double(j) - double(positionFrame_)));
                left += w * input_[2 * j];
                right += w * input_[2 * j + 1];
                weights += w;
            }
            // Dividing by the weights' sum keeps a constant signal constant at every phase.
            out[2 * made] = float(left / weights);
            out[2 * made + 1] = float(right / weights);
        }
        ++made;
        positionRemainder_ += inRate_;
        positionFrame_ += size_t(positionRemainder_ / outRate_);
        positionRemainder_ %= outRate_;
    }
    // Keep only the frames the next output still reaches back to.
    if (positionFrame_ + 1 > size_t(halfWidth_)) {
        const size_t drop = std::min(frames, positionFrame_ + 1 - size_t(halfWidth_));
        input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(drop * 2));
        positionFrame_ -= drop;
    }
    return made;
}

size_t Resampler::inputFramesNeeded(size_t outFrames) const {
    if (outFrames == 0)
        return 0;
    const size_t frames = input_.size() / 2;
    size_t last = 0;  // the frame after which the last wanted output sits
    if (halfWidth_ == 0) {
        last = outFrames - 1;
    } else {
        const long long ahead = positionRemainder_ + (long long)(outFrames - 1) * inRate_;
        last = positionFrame_ + size_t(ahead / outRate_) + size_t(halfWidth_);
    }
    return last + 1 > frames ? last + 1 - frames : 0;
}

double Resampler::pendingInputFrames() const {
    const double frames = double(input_.size() / 2);
    if (halfWidth_ == 0)
        return frames;
    return frames - (double(positionFrame_) + double(positionRemainder_) / outRate_);
}

}  // namespace ov

#pragma once
// Sound devices for tests, behind the same interfaces as the real ones: a capture that
// "records" a sine tone in real time, and a playback that pulls 10 ms every 10 ms on its own
// thread and keeps what it was given.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_capture.hpp"
#include "audio/audio_playback.hpp"
#include "audio/tone.hpp"
#include "base/steady_clock.hpp"

namespace ov::test {

inline int64_t audioSteadyNs() {
    return steadyNowNs();
}

class ToneCapture : public AudioCapture {
  public:
    static constexpr int64_t kBlockNs = 10'000'000;

    // failAfterBlocks >= 0: the device is "unplugged" after that many blocks.
    explicit ToneCapture(double frequencyHz, double amplitude = 0.5, int failAfterBlocks = -1)
        : frequency_(frequencyHz),
          amplitude_(amplitude),
          failAfter_(failAfterBlocks),
          start_(audioSteadyNs()) {}

    bool read(int timeoutMs, AudioBlock& block) override {
        if (failAfter_ >= 0 && blocks_ >= failAfter_)
            throw AudioDeviceError("the test's device went away");
        const int64_t captured = start_ + blocks_ * kBlockNs;
        const int64_t complete = captured + kBlockNs;  // when its last sample is in
        const int64_t now = audioSteadyNs();
        if (complete - now > int64_t(timeoutMs) * 1'000'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return false;
        }
        if (complete > now)
            std::this_thread::sleep_for(std::chrono::nanoseconds(complete - now));
        block.samples.assign(kAudioBlockSamples, 0.0f);
        fillTone(block.samples, frequency_, amplitude_, blocks_ * kAudioBlockFrames);
        block.captureTimeNs = captured;
        ++blocks_;
        return true;
    }

  private:
    double frequency_;
    double amplitude_;
    int failAfter_;
    int64_t start_;
    int64_t blocks_ = 0;
};

class RecordingPlayback : public AudioPlayback {
  public:
    static constexpr int64_t kPeriodNs = 10'000'000;

    RecordingPlayback(Fill fill, int64_t outputDelayNs = 20'000'000)
        : fill_(std::move(fill)), delay_(outputDelayNs), thread_([this] { run(); }) {}
    ~RecordingPlayback() override {
        stop_ = true;
        thread_.join();
    }

    int64_t outputDelayNs() const override { return delay_; }

    std::vector<float> recorded() const {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

  private:
    void run() {
        std::vector<float> out(2 * 480);
        int64_t next = audioSteadyNs();
        while (!stop_) {
            fill_(out, audioSteadyNs());
            {
                std::lock_guard lock(mutex_);
                recorded_.insert(recorded_.end(), out.begin(), out.end());
            }
            next += kPeriodNs;
            std::this_thread::sleep_for(std::chrono::nanoseconds(next - audioSteadyNs()));
        }
    }

    Fill fill_;
    int64_t delay_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<float> recorded_;
    std::thread thread_;  // last: starts once the rest is in place
};

}  // namespace ov::test

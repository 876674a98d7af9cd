// The viewer's sound on Linux: an SDL audio device at 48 kHz stereo float (SDL converts to
// whatever the output takes), whose callback pulls from fill.

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <string>

#include "audio/audio_playback.hpp"
#include "base/steady_clock.hpp"

namespace ov {

namespace {

// Frames per callback: 512 is about 10.7 ms, small for delay yet a safe period for the
// PulseAudio and ALSA back ends (SDL wants a power of two).
constexpr int kCallbackFrames = 512;

class SdlPlayback final : public AudioPlayback {
  public:
    explicit SdlPlayback(Fill fill) : fill_(std::move(fill)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            throw AudioDeviceError(std::string("No sound output: ") + SDL_GetError());
        SDL_AudioSpec want{};
        want.freq = kAudioSampleRate;
        want.format = AUDIO_F32SYS;
        want.channels = kAudioChannels;
        want.samples = kCallbackFrames;
        want.callback = &SdlPlayback::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            const std::string error = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            throw AudioDeviceError("No sound output: " + error);
        }
        // The buffer being filled follows the one the device is playing: about one buffer
        // from the callback to the speaker, which the back ends size to the same period.
        delayNs_ = int64_t(have.samples) * 1'000'000'000 / have.freq;
        SDL_PauseAudioDevice(device_, 0);
    }
    ~SdlPlayback() override {
        SDL_CloseAudioDevice(device_);  // returns once the callback has finished
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    int64_t outputDelayNs() const override { return delayNs_; }

  private:
    static void SDLCALL callback(void* self, Uint8* stream, int bytes) {
        auto* playback = static_cast<SdlPlayback*>(self);
        const std::span out(reinterpret_cast<float*>(stream), size_t(bytes) / sizeof(float));
        try {
            playback->fill_(out, steadyNowNs());
        } catch (...) {
            // The device's thread must not unwind into SDL: play silence instead.
            std::fill(out.begin(), out.end(), 0.0f);
        }
    }

    Fill fill_;
    SDL_AudioDeviceID device_ = 0;
    int64_t delayNs_ = 0;
};

}  // namespace

std::unique_ptr<AudioPlayback> openDefaultPlayback(AudioPlayback::Fill fill) {
    return std::make_unique<SdlPlayback>(std::move(fill));
}

}  // namespace ov

#pragma once
// Where the viewer's sound goes: the default output, which pulls samples as it needs them.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "audio/audio_capture.hpp"

namespace ov {

class AudioPlayback {
  public:
    // Called on the device's own thread: fill out (interleaved 48 kHz stereo float, any
    // length) completely, with silence where nothing is due. nowNs is the viewer's steady
    // clock at the call; the first sample of out reaches the speaker about
    // outputDelayNs() later.
    using Fill = std::function<void(std::span<float> out, int64_t nowNs)>;

    virtual ~AudioPlayback() = default;

    // How long a sample takes from fill to speaker (the device's own buffering).
    virtual int64_t outputDelayNs() const = 0;
};

// Starts the default output (WASAPI render on Windows, SDL audio on Linux) pulling from
// fill until the object is destroyed. Throws AudioDeviceError when there is no output.
std::unique_ptr<AudioPlayback> openDefaultPlayback(AudioPlayback::Fill fill);

}  // namespace ov

#pragma once
// Where the host's sound comes from: a loopback of what the machine's default output plays.

#include <memory>
#include <stdexcept>

#include "audio/audio_block.hpp"

namespace ov {

// No sound device, or the one in use went away for good.
class AudioDeviceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Used by the one thread that opened it (the host's audio thread).
class AudioCapture {
  public:
    virtual ~AudioCapture() = default;

    // Waits up to timeoutMs for the next 10 ms block and fills block with it (resampled and
    // remixed to 48 kHz stereo where the device runs otherwise); false when none came in
    // time. Silence on the device still yields blocks. Throws AudioDeviceError when the
    // device is lost for good.
    virtual bool read(int timeoutMs, AudioBlock& block) = 0;
};

// The loopback of the default output (WASAPI loopback on Windows, the monitor source of the
// default sink on Linux). Throws AudioDeviceError when there is none.
std::unique_ptr<AudioCapture> openLoopbackCapture();

}  // namespace ov

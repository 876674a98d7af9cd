#pragma once
// WASAPI capture behind openLoopbackCapture, also of the default input: the same packet
// reading, dating and conversion on a capture endpoint, which is what Wine 8 can run (it has
// no loopback of a render endpoint).

#include <memory>

#include "audio/audio_capture.hpp"

namespace ovwin {

enum class CaptureSource {
    OutputLoopback,  // what the default output plays (openLoopbackCapture)
    DefaultInput,    // the default recording device
};

// Opens on the calling thread, which then is the only one to read. Throws AudioDeviceError.
std::unique_ptr<ov::AudioCapture> openWasapiCapture(CaptureSource source);

}  // namespace ovwin

#pragma once
// What the WASAPI capture and render share: COM on the calling thread, the default output's
// endpoint, its mix format, and the errors, all as AudioDeviceError texts.

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <string_view>

#include "audio/audio_capture.hpp"
#include "audio/device_format.hpp"

namespace ovwin {

using Microsoft::WRL::ComPtr;

// COM for this thread (multithreaded apartment) while the object lives; a thread that already
// joined another apartment keeps it.
class ComScope {
  public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool started_ = false;
};

// The endpoint in use went away (unplugged, disabled): another may take its place.
class DeviceLostError : public ov::AudioDeviceError {
  public:
    using ov::AudioDeviceError::AudioDeviceError;
};

// Throws AudioDeviceError naming the step for a failing result: DeviceLostError with
// "Sound device lost: " when the
// endpoint went away, "No sound device: " when there is none, "Sound device failed: " else.
void checkAudio(HRESULT hr, std::string_view what);

// An audio client on the default endpoint of that direction (the console role).
ComPtr<IAudioClient> activateDefaultEndpoint(EDataFlow flow);

// The client's mix format, and its raw bytes' layout.
ov::DeviceFormat mixFormat(IAudioClient& client);

// The steady clock's reading at a QPC time in 100 ns units (the unit of IAudioCaptureClient's
// qpcPosition), by the offset between the two clocks now.
int64_t steadyNsAtQpc100ns(uint64_t qpc100ns);

}  // namespace ovwin

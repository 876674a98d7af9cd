/*
 * Opens the default endpoint's audio client, reads its mix format and places device timestamps on
 * the steady clock. Failed COM calls go through checkAudio, whose exception type tells a lost
 * device from other failures. COM must be running on the thread, as ComScope arranges, before an
 * endpoint is activated.
 */
#include "audio/win/wasapi_device.hpp"

#include <string>

#include "audio/audio_capture.hpp"
#include "base/steady_clock.hpp"
#include "media/win/check_hr.hpp"

namespace ovwin {

namespace {
constexpr HRESULT kNotFound = HRESULT(0x80070490);  // E_NOTFOUND: no endpoint of that kind
}

ComScope::ComScope() {
    // S_FALSE, COM already initialised in this mode, also counts as success and needs its own
    // CoUninitialize; a thread in another apartment fails here and must not be uninitialised.
    started_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

ComScope::~ComScope() {
    if (started_)
        CoUninitialize();
}

void checkAudio(HRESULT hr, std::string_view what) {
    if (SUCCEEDED(hr))
        return;
    const std::string text = ov::hrFailureText(what, int32_t(hr));
    // DeviceLostError derives from AudioDeviceError, so a handler for it must come before one for
    // the base.
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED)
        throw DeviceLostError("Sound device lost: " + text);
    if (hr == kNotFound)
        throw ov::AudioDeviceError("No sound device: " + text);
    throw ov::AudioDeviceError("Sound device failed: " + text);
}

ComPtr<IAudioClient> activateDefaultEndpoint(EDataFlow flow) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    checkAudio(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                IID_PPV_ARGS(&enumerator)),
               "MMDeviceEnumerator");
    ComPtr<IMMDevice> device;
    checkAudio(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device),
               "GetDefaultAudioEndpoint");
    ComPtr<IAudioClient> client;
    checkAudio(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(client.GetAddressOf())),
               "IMMDevice::Activate");
    return client;
}

ov::DeviceFormat mixFormat(IAudioClient& client) {
    WAVEFORMATEX* format = nullptr;
    checkAudio(client.GetMixFormat(&format), "GetMixFormat");
    // cbSize counts the bytes that follow the base structure: 18 + 22 = 40 for
    // WAVEFORMATEXTENSIBLE.
    const size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
    try {
        const ov::DeviceFormat f = ov::deviceFormatFromWaveFormat(
            std::span(reinterpret_cast<const uint8_t*>(format), bytes));
        CoTaskMemFree(format);
        return f;
    } catch (...) {
        CoTaskMemFree(format);
        throw;
    }
}

int64_t steadyNsAtQpc100ns(uint64_t qpc100ns) {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const int64_t steadyNow = ov::steadyNowNs();
    // In two steps: counter * 10^7 overflows 64 bits after a few weeks of uptime.
    const int64_t seconds = counter.QuadPart / frequency.QuadPart;
    const int64_t rest = counter.QuadPart % frequency.QuadPart;
    // At 10 MHz, counter 25,000,000 gives 2 s and rest 5,000,000, so 25,000,000 units. A packet
    // stamped 24,900,000 is then 10 ms old and lands 10,000,000 ns before steadyNow.
    const int64_t now100ns = seconds * 10'000'000 + rest * 10'000'000 / frequency.QuadPart;
    return steadyNow - (now100ns - int64_t(qpc100ns)) * 100;
}

}  // namespace ovwin

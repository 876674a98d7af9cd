// The viewer's sound on Windows: WASAPI render of the default output in shared mode, event
// driven, on a thread of its own that pulls 48 kHz stereo from fill and converts it to the
// mix format.

#include <windows.h>
// After windows.h, which defines the types it uses.
#include <avrt.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_playback.hpp"
#include "audio/resampler.hpp"
#include "audio/win/wasapi_device.hpp"
#include "base/steady_clock.hpp"

namespace ov {

namespace {

using ovwin::checkAudio;
using ovwin::ComPtr;

constexpr REFERENCE_TIME kBuffer100ns = 200'000;  // 20 ms asked; the engine may give more
constexpr DWORD kWaitMs = 200;                    // a stalled engine is checked this often

class WasapiPlayback final : public AudioPlayback {
  public:
    explicit WasapiPlayback(Fill fill) : fill_(std::move(fill)) {
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (wake_ == nullptr)
            throw AudioDeviceError("Sound device failed: CreateEvent");
        // The thread owns the promise: it may still be inside set_value when get returns.
        std::promise<void> opened;
        std::future<void> result = opened.get_future();
        thread_ = std::thread([this, opened = std::move(opened)]() mutable { run(opened); });
        try {
            result.get();
        } catch (...) {
            thread_.join();
            CloseHandle(wake_);
            throw;
        }
    }
    ~WasapiPlayback() override {
        stop_ = true;
        SetEvent(wake_);
        thread_.join();
        CloseHandle(wake_);
    }

    int64_t outputDelayNs() const override { return delayNs_.load(); }

  private:
    void run(std::promise<void>& opened) {
        ovwin::ComScope com;
        try {
            open();
        } catch (...) {
            // COM objects go before this thread leaves COM.
            render_.Reset();
            client_.Reset();
            if (event_ != nullptr)
                CloseHandle(event_);
            opened.set_exception(std::current_exception());
            return;
        }
        opened.set_value();
        DWORD taskIndex = 0;
        HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
        try {
            refill();
            checkAudio(client_->Start(), "IAudioClient::Start (render)");
            HANDLE events[2] = {event_, wake_};
            while (!stop_) {
                WaitForMultipleObjects(2, events, FALSE, kWaitMs);
                if (!stop_)
                    refill();
            }
        } catch (const AudioDeviceError&) {
            // The output went away: the viewer's sound stops, the session does not.
        }
        client_->Stop();
        if (task != nullptr)
            AvRevertMmThreadCharacteristics(task);
        render_.Reset();
        client_.Reset();
        CloseHandle(event_);
    }

    void open() {
        client_ = ovwin::activateDefaultEndpoint(eRender);
        format_ = ovwin::mixFormat(*client_.Get());
        WAVEFORMATEX* format = nullptr;
        checkAudio(client_->GetMixFormat(&format), "GetMixFormat");
        const HRESULT hr =
            client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                kBuffer100ns, 0, format, nullptr);
        CoTaskMemFree(format);
        checkAudio(hr, "IAudioClient::Initialize (render)");
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        checkAudio(event_ != nullptr ? client_->SetEventHandle(event_) : E_FAIL, "SetEventHandle");
        checkAudio(client_->GetBufferSize(&bufferFrames_), "GetBufferSize");
        REFERENCE_TIME latency = 0;
        if (SUCCEEDED(client_->GetStreamLatency(&latency)))
            streamLatencyNs_ = int64_t(latency) * 100;
        checkAudio(client_->GetService(IID_PPV_ARGS(&render_)), "IAudioRenderClient");
        resampler_ = std::make_unique<Resampler>(kAudioSampleRate, format_.sampleRate);
        delayNs_ = int64_t(bufferFrames_) * 1'000'000'000 / format_.sampleRate + streamLatencyNs_;
    }

    // Fills what the engine has room for.
    void refill() {
        UINT32 padding = 0;
        checkAudio(client_->GetCurrentPadding(&padding), "GetCurrentPadding");
        if (padding >= bufferFrames_)
            return;
        const UINT32 frames = bufferFrames_ - padding;
        // Ahead of the new samples: what the engine holds and what the resampler keeps back.
        // outputDelayNs() stays the full buffer's (callers may read it once), so fill's clock
        // reading is moved by the difference: nowNs + outputDelayNs() is when the first new
        // sample is heard.
        const auto aheadNs = int64_t(double(padding) * 1e9 / format_.sampleRate +
                                     resampler_->pendingInputFrames() * 1e9 / kAudioSampleRate);
        const int64_t nowNs = steadyNowNs() + aheadNs + streamLatencyNs_ - delayNs_.load();
        input_.resize(resampler_->inputFramesNeeded(frames) * 2);
        if (!input_.empty()) {
            try {
                fill_(input_, nowNs);
            } catch (...) {
                std::fill(input_.begin(), input_.end(), 0.0f);
            }
            resampler_->push(input_);
        }
        output_.resize(size_t(frames) * 2);
        const size_t made = resampler_->pull(output_);
        BYTE* data = nullptr;
        checkAudio(render_->GetBuffer(frames, &data), "IAudioRenderClient::GetBuffer");
        stereoToDevice(format_, std::span(output_).first(made * 2),
                       std::span(data, size_t(frames) * size_t(format_.bytesPerFrame())));
        std::fill(data + made * size_t(format_.bytesPerFrame()),
                  data + size_t(frames) * size_t(format_.bytesPerFrame()), BYTE(0));
        checkAudio(render_->ReleaseBuffer(frames, 0), "IAudioRenderClient::ReleaseBuffer");
    }

    Fill fill_;
    HANDLE wake_ = nullptr;
    HANDLE event_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> delayNs_{0};
    std::thread thread_;
    // The device thread's own.
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    DeviceFormat format_;
    UINT32 bufferFrames_ = 0;
    int64_t streamLatencyNs_ = 0;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> input_, output_;
};

}  // namespace

std::unique_ptr<AudioPlayback> openDefaultPlayback(AudioPlayback::Fill fill) {
    return std::make_unique<WasapiPlayback>(std::move(fill));
}

}  // namespace ov

// The host's sound on Windows: a WASAPI loopback of the default output in shared mode,
// converted from the mix format to 48 kHz stereo float blocks.
//
// Loopback gives no packets while nothing plays, and before Windows 10 1703 its event never
// fires. So beside the loopback a render stream on the same endpoint plays silence: it keeps
// the engine delivering (silent) packets, and its event wakes the reader on systems where the
// loopback's does not. Waits are bounded as well, so without either event the reader polls.

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/audio_capture.hpp"
#include "audio/block_assembler.hpp"
#include "audio/resampler.hpp"
#include "audio/win/wasapi_capture.hpp"
#include "audio/win/wasapi_device.hpp"
#include "base/steady_clock.hpp"

namespace ov {

namespace {

using ovwin::checkAudio;
using ovwin::ComPtr;

constexpr REFERENCE_TIME kCaptureBuffer100ns = 1'000'000;  // 100 ms: room for a late reader
constexpr DWORD kPollMs = 10;  // the longest wait without an event: one block

class Handle {
  public:
    Handle() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (handle_ == nullptr)
            throw AudioDeviceError("Sound device failed: CreateEvent");
    }
    ~Handle() { CloseHandle(handle_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// Silence played on the default output, event-driven.
class SilentRender {
  public:
    SilentRender() {
        client_ = ovwin::activateDefaultEndpoint(eRender);
        WAVEFORMATEX* format = nullptr;
        checkAudio(client_->GetMixFormat(&format), "GetMixFormat");
        const HRESULT hr = client_->Initialize(
            AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, format, nullptr);
        CoTaskMemFree(format);
        checkAudio(hr, "IAudioClient::Initialize (render)");
        checkAudio(client_->SetEventHandle(event_.get()), "SetEventHandle");
        checkAudio(client_->GetBufferSize(&bufferFrames_), "GetBufferSize");
        checkAudio(client_->GetService(IID_PPV_ARGS(&render_)), "IAudioRenderClient");
        feed();
        checkAudio(client_->Start(), "IAudioClient::Start (render)");
    }
    ~SilentRender() { client_->Stop(); }

    HANDLE event() const { return event_.get(); }

    // Tops the buffer up with silence.
    void feed() {
        UINT32 padding = 0;
        if (FAILED(client_->GetCurrentPadding(&padding)) || padding >= bufferFrames_)
            return;
        BYTE* data = nullptr;
        const UINT32 frames = bufferFrames_ - padding;
        if (SUCCEEDED(render_->GetBuffer(frames, &data)))
            render_->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
    }

  private:
    Handle event_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    UINT32 bufferFrames_ = 0;
};

class WasapiCapture final : public AudioCapture {
  public:
    explicit WasapiCapture(ovwin::CaptureSource source) {
        const bool loopback = source == ovwin::CaptureSource::OutputLoopback;
        const EDataFlow flow = loopback ? eRender : eCapture;
        const DWORD mode = loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
        client_ = ovwin::activateDefaultEndpoint(flow);
        format_ = ovwin::mixFormat(*client_.Get());
        WAVEFORMATEX* format = nullptr;
        checkAudio(client_->GetMixFormat(&format), "GetMixFormat");
        HRESULT hr =
            client_->Initialize(AUDCLNT_SHAREMODE_SHARED, mode | AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                kCaptureBuffer100ns, 0, format, nullptr);
        if (FAILED(hr) && hr != AUDCLNT_E_DEVICE_INVALIDATED) {
            // Systems that refuse an event on a loopback: poll instead.
            client_ = ovwin::activateDefaultEndpoint(flow);
            hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, mode, kCaptureBuffer100ns, 0, format,
                                     nullptr);
        } else if (SUCCEEDED(hr)) {
            hr = client_->SetEventHandle(event_.get());
        }
        CoTaskMemFree(format);
        checkAudio(hr, "IAudioClient::Initialize (capture)");
        checkAudio(client_->GetService(IID_PPV_ARGS(&capture_)), "IAudioCaptureClient");
        resampler_ = std::make_unique<Resampler>(format_.sampleRate, kAudioSampleRate);
        if (loopback) {
            try {
                silence_ = std::make_unique<SilentRender>();
            } catch (const AudioDeviceError&) {
                // Without it the reader polls, and a silent system gives no blocks.
            }
        }
        checkAudio(client_->Start(), "IAudioClient::Start (capture)");
    }
    ~WasapiCapture() override {
        if (client_)
            client_->Stop();
    }

    bool read(int timeoutMs, AudioBlock& block) override {
        const int64_t deadline = steadyNowNs() + int64_t(std::max(timeoutMs, 0)) * 1'000'000;
        for (;;) {
            takePackets();
            if (assembler_.pop(block))
                return true;
            const int64_t left = deadline - steadyNowNs();
            if (left <= 0)
                return false;
            const DWORD waitMs = DWORD(std::min<int64_t>(left / 1'000'000 + 1, kPollMs));
            HANDLE events[2] = {event_.get(), silence_ ? silence_->event() : event_.get()};
            WaitForMultipleObjects(silence_ ? 2 : 1, events, FALSE, waitMs);
            if (silence_)
                silence_->feed();
        }
    }

  private:
    void takePackets() {
        for (;;) {
            UINT32 next = 0;
            checkAudio(capture_->GetNextPacketSize(&next), "GetNextPacketSize");
            if (next == 0)
                return;
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            UINT64 devicePosition = 0, qpcPosition = 0;
            checkAudio(capture_->GetBuffer(&data, &frames, &flags, &devicePosition, &qpcPosition),
                       "IAudioCaptureClient::GetBuffer");
            const int64_t firstNs =
                (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0
                    ? steadyNowNs() - int64_t(frames) * 1'000'000'000 / format_.sampleRate
                    : ovwin::steadyNsAtQpc100ns(qpcPosition);
            stereo_.resize(size_t(frames) * 2);
            if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr)
                std::fill(stereo_.begin(), stereo_.end(), 0.0f);
            else
                deviceToStereo(format_,
                               std::span(data, size_t(frames) * size_t(format_.bytesPerFrame())),
                               stereo_);
            checkAudio(capture_->ReleaseBuffer(frames), "IAudioCaptureClient::ReleaseBuffer");
            push(firstNs, frames);
        }
    }

    // Through the resampler into the assembler, dated by where the output sits in the input.
    void push(int64_t firstNs, UINT32 frames) {
        resampler_->push(stereo_);
        const double inRate = format_.sampleRate;
        const int64_t endNs = firstNs + int64_t(double(frames) * 1e9 / inRate);
        const int64_t outNs = endNs - int64_t(resampler_->pendingInputFrames() * 1e9 / inRate);
        resampled_.resize(size_t(frames) * 2 * kAudioSampleRate / format_.sampleRate + 64);
        const size_t made = resampler_->pull(resampled_);
        if (made > 0)
            assembler_.push(std::span(resampled_).first(made * 2), outNs);
    }

    Handle event_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
    DeviceFormat format_;
    std::unique_ptr<Resampler> resampler_;
    std::unique_ptr<SilentRender> silence_;
    BlockAssembler assembler_;
    std::vector<float> stereo_, resampled_;
};

// COM stays initialised on the opening thread while the capture lives. When the endpoint goes
// away (a headset unplugged) the capture opens the default endpoint again, as soon as there
// is one, and reads on; a silent machine gives no blocks meanwhile.
class ComCapture final : public AudioCapture {
  public:
    explicit ComCapture(ovwin::CaptureSource source)
        : source_(source), capture_(std::make_unique<WasapiCapture>(source)) {}

    bool read(int timeoutMs, AudioBlock& block) override {
        const int64_t deadline = steadyNowNs() + int64_t(std::max(timeoutMs, 0)) * 1'000'000;
        for (;;) {
            int64_t now = steadyNowNs();
            if (!capture_ && now >= reopenAtNs_) {
                try {
                    capture_ = std::make_unique<WasapiCapture>(source_);
                } catch (const AudioDeviceError&) {
                    reopenAtNs_ = now + kReopenPauseNs;
                }
            }
            if (capture_) {
                try {
                    return capture_->read(int(std::max<int64_t>(deadline - now, 0) / 1'000'000),
                                          block);
                } catch (const ovwin::DeviceLostError&) {
                    capture_.reset();
                    reopenAtNs_ = steadyNowNs();
                    continue;
                }
            }
            now = steadyNowNs();
            if (now >= deadline)
                return false;
            Sleep(DWORD((std::min(deadline, reopenAtNs_) - now) / 1'000'000 + 1));
        }
    }

  private:
    static constexpr int64_t kReopenPauseNs = 500'000'000;  // between tries while none exists

    ovwin::ComScope com_;
    ovwin::CaptureSource source_;
    std::unique_ptr<WasapiCapture> capture_;  // null while the endpoint is gone
    int64_t reopenAtNs_ = 0;
};

}  // namespace

std::unique_ptr<AudioCapture> openLoopbackCapture() {
    return ovwin::openWasapiCapture(ovwin::CaptureSource::OutputLoopback);
}

}  // namespace ov

std::unique_ptr<ov::AudioCapture> ovwin::openWasapiCapture(CaptureSource source) {
    return std::make_unique<ov::ComCapture>(source);
}

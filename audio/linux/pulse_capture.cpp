// The host's sound on Linux: a record stream on the monitor source of the default sink of the
// PulseAudio server (or PipeWire's PulseAudio service), 48 kHz stereo float in 10 ms
// fragments. When the output goes away the server moves the stream to the next one, or ends
// it when there is none: then it is opened again as soon as an output exists. The client's
// main loop runs on the caller's thread inside read(), so nothing here needs a lock.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_capture.hpp"
#include "audio/block_assembler.hpp"
#include "base/steady_clock.hpp"

namespace ov {

namespace {

constexpr int kConnectTimeoutMs = 5000;  // a server that answers nothing in this is not there
constexpr uint32_t kFrameBytes = kAudioChannels * sizeof(float);
constexpr uint32_t kFragmentBytes = kAudioBlockFrames * kFrameBytes;
constexpr uint32_t kMaxBufferedBytes = kFragmentBytes * 50;  // 500 ms held by the server at most
constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";
constexpr int64_t kReopenPauseNs = 500'000'000;  // between tries while no output exists

class PulseCapture final : public AudioCapture {
  public:
    PulseCapture() {
        loop_ = pa_mainloop_new();
        if (loop_ == nullptr)
            throw AudioDeviceError("Sound capture unavailable: pa_mainloop_new failed");
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Orvane Remote");
        if (context_ == nullptr) {
            pa_mainloop_free(loop_);
            throw AudioDeviceError("Sound capture unavailable: pa_context_new failed");
        }
        try {
            connect();
        } catch (...) {
            release();
            throw;
        }
    }
    ~PulseCapture() override { release(); }

    bool read(int timeoutMs, AudioBlock& block) override {
        const int64_t deadline = steadyNowNs() + int64_t(std::max(timeoutMs, 0)) * 1'000'000;
        for (;;) {
            if (stream_ == nullptr && steadyNowNs() >= reopenAtNs_)
                reopen();
            if (stream_ != nullptr)
                takeFragments();
            if (assembler_.pop(block))
                return true;
            int64_t left = deadline - steadyNowNs();
            if (left <= 0)
                return false;
            if (stream_ == nullptr)
                left = std::min(left, reopenAtNs_ - steadyNowNs());
            iterate(int(std::clamp<int64_t>(left / 1000, 0, 1'000'000)));
            checkAlive();
        }
    }

  private:
    void connect() {
        // No autospawn: a host should use the user's sound server, not start one of its own.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            fail("No sound server");
        waitUntil([&] {
            const pa_context_state_t s = pa_context_get_state(context_);
            if (!PA_CONTEXT_IS_GOOD(s))
                fail("No sound server");
            return s == PA_CONTEXT_READY;
        });

        openStream();
    }

    void openStream() {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_FLOAT32NE;
        sampleFormat.rate = kAudioSampleRate;
        sampleFormat.channels = kAudioChannels;
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        stream_ = pa_stream_new(context_, "Orvane Remote loopback", &sampleFormat, &map);
        if (stream_ == nullptr)
            fail("Sound capture unavailable: pa_stream_new");
        pa_buffer_attr attr{};
        attr.maxlength = kMaxBufferedBytes;
        attr.fragsize = kFragmentBytes;
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        const auto flags =
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream_, kDefaultMonitor, &attr, flags) < 0)
            fail("Sound capture unavailable: the default output's monitor");
        waitUntil([&] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            if (!PA_STREAM_IS_GOOD(s))
                fail("Sound capture unavailable: the default output's monitor");
            return s == PA_STREAM_READY;
        });
    }

    void closeStream() {
        if (stream_ == nullptr)
            return;
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    template <typename Done>
    void waitUntil(Done done) {
        const int64_t deadline = steadyNowNs() + int64_t(kConnectTimeoutMs) * 1'000'000;
        while (!done()) {
            const int64_t left = deadline - steadyNowNs();
            if (left <= 0)
                throw AudioDeviceError("No sound server: no answer within " +
                                       std::to_string(kConnectTimeoutMs / 1000) + " s");
            iterate(int(left / 1000));
        }
    }

    // Runs the client's main loop once: waits up to timeoutUs for the server, then handles
    // what came.
    void iterate(int timeoutUs) {
        if (pa_mainloop_prepare(loop_, timeoutUs) < 0 || pa_mainloop_poll(loop_) < 0 ||
            pa_mainloop_dispatch(loop_) < 0)
            throw AudioDeviceError("Sound capture failed: the client's main loop stopped");
    }

    // A lost server is the end; a stream the server ended (its output went away with no
    // other to move to) is opened again on the default output's monitor, now and then.
    void checkAlive() {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            fail("Sound server connection lost");
        if (stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            closeStream();
            reopenAtNs_ = steadyNowNs();
        }
    }

    void reopen() {
        try {
            openStream();
        } catch (const AudioDeviceError&) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
                throw;
            closeStream();
            reopenAtNs_ = steadyNowNs() + kReopenPauseNs;
        }
    }

    // How long before now the first sample of the fragment at the read position was heard:
    // what the stream holds from there on, the source's and the transport's delay, less what
    // the monitored sink still has to play. The stream's own pa_stream_get_latency is no use
    // here: for a monitor it adds the sink's delay, and its interpolation trails a sink whose
    // delay falls (by 0.7 s for seconds after a null sink's start).
    int64_t ageNs() const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        const size_t held = pa_stream_readable_size(stream_);
        const int64_t heldNs =
            held == size_t(-1) ? 0 : int64_t(held / kFrameBytes) * 1'000'000'000 / kAudioSampleRate;
        if (timing == nullptr)
            return heldNs;
        return heldNs + (int64_t(timing->source_usec) + int64_t(timing->transport_usec) -
                         int64_t(timing->sink_usec)) *
                            1000;
    }

    // Moves every fragment the server has sent into the assembler, each dated by ageNs.
    void takeFragments() {
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0)
                fail("Sound capture failed");
            if (bytes == 0)
                return;
            const int64_t timeNs = steadyNowNs() - ageNs();
            const size_t values = bytes / sizeof(float) / kAudioChannels * kAudioChannels;
            if (data == nullptr) {
                // A hole in the server's buffer: as much silence.
                silence_.assign(values, 0.0f);
                assembler_.push(silence_, timeNs);
            } else {
                assembler_.push(std::span(static_cast<const float*>(data), values), timeNs);
            }
            pa_stream_drop(stream_);
        }
    }

    [[noreturn]] void fail(const std::string& what) {
        throw AudioDeviceError(what + ": " + pa_strerror(pa_context_errno(context_)));
    }

    void release() {
        closeStream();
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_ != nullptr) {
            pa_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;  // null while waiting to open it again
    int64_t reopenAtNs_ = 0;
    BlockAssembler assembler_;
    std::vector<float> silence_;
};

}  // namespace

std::unique_ptr<AudioCapture> openLoopbackCapture() {
    return std::make_unique<PulseCapture>();
}

}  // namespace ov

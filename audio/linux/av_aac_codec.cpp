/*
 * Turns 48 kHz stereo float sound into raw AAC-LC access units and back through libavcodec.
 * Encoding gathers blocks until 1024 samples per channel are there, splits them into planes and
 * sends them with a running sample index as pts; the capture timeline turns each packet's pts back
 * into a capture time. Decoding yields exactly one frame of samples for each access unit, silence
 * if it fails. Both sides open their context through one helper. Setup and encoding report errors
 * by throwing AudioCodecError, decoding by returning false.
 */
#include "audio/linux/av_aac_codec.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <string>

namespace ov {
namespace {

// Floats in one interleaved AAC frame: 1024 for each of two channels, 2048 in all.
constexpr size_t kAacSamples = size_t(kAacFrameSamples) * kAudioChannels;

AudioCodecError avError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return AudioCodecError(std::string(what) + " failed (" + text + ")");
}

// The libavcodec free functions take the pointer's address and null it; here that clears only the
// parameter's copy. Freeing the context also frees its extradata.
struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using AvPacket = std::unique_ptr<AVPacket, PacketFree>;

// Serves both directions: the encoder passes a bit rate and no config, the decoder a config and 0.
// If a step throws, the Context already owns what was allocated and frees it.
Context openContext(const AVCodec* codec, std::span<const uint8_t> config, int bitRate) {
    Context c(avcodec_alloc_context3(codec));
    if (!c)
        throw AudioCodecError("avcodec_alloc_context3 failed");
    c->sample_rate = kAudioSampleRate;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, kAudioChannels);
    // One tick is one sample, so pts values are sample indices.
    c->time_base = {1, kAudioSampleRate};
    if (bitRate) {
        c->bit_rate = bitRate;
        c->profile = FF_PROFILE_AAC_LOW;
    }
    if (!config.empty()) {
        // The context takes ownership of extradata, so it must come from libavutil's allocator,
        // and the decoder may read beyond its end, hence the zeroed padding.
        c->extradata =
            static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata)
            throw AudioCodecError("av_mallocz failed");
        std::memcpy(c->extradata, config.data(), config.size());
        c->extradata_size = int(config.size());
    }
    const int r = avcodec_open2(c.get(), codec, nullptr);
    if (r < 0)
        throw avError("avcodec_open2 (AAC)", r);
    return c;
}

}  // namespace

// Whenever encode returns, pendingFirst plus the stereo samples in pending equals fed; the pts and
// so the capture times rest on that.
struct AvAacEncoder::Impl {
    Context context;
    Frame frame{av_frame_alloc()};
    AvPacket packet{av_packet_alloc()};
    std::vector<float> pending;  // interleaved, less than one AAC frame
    int64_t pendingFirst = 0;    // sample index of pending's first frame
    int64_t fed = 0;             // samples taken in so far
    CaptureTimeline timeline;
    int bitRate = 0;
};

AvAacEncoder::AvAacEncoder(int bitRate) : impl_(std::make_unique<Impl>()) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        throw AudioCodecError("libavcodec has no AAC encoder");
    impl_->bitRate = bitRate;
    impl_->context = openContext(codec, {}, bitRate);
    if (!impl_->frame || !impl_->packet)
        throw AudioCodecError("av_frame_alloc failed");
    // encode fills exactly this many samples per plane, so an encoder with another frame size
    // cannot be used.
    if (impl_->context->frame_size != kAacFrameSamples)
        throw AudioCodecError("AAC encoder frame size " +
                              std::to_string(impl_->context->frame_size));
}

AvAacEncoder::~AvAacEncoder() = default;

AudioFormat AvAacEncoder::format() const {
    const AVCodecContext* c = impl_->context.get();
    // The encoder writes its AudioSpecificConfig into extradata while opening, so the format is
    // complete before the first block.
    return {.codec = kAudioCodecAac,
            .sampleRate = uint32_t(kAudioSampleRate),
            .channels = uint8_t(kAudioChannels),
            .frameSamples = uint16_t(kAacFrameSamples),
            .bitRate = uint32_t(impl_->bitRate),
            .config = Bytes(c->extradata, c->extradata + c->extradata_size)};
}

// Blocks and AAC frames differ in length, so a call may append nothing. With 480 samples per
// channel in a block, the third call reaches 1440, sends 1024 and keeps 416 for the next. A block
// of the wrong size throws before any state changes.
void AvAacEncoder::encode(const AudioBlock& block, std::vector<EncodedAudio>& out) {
    Impl& m = *impl_;
    if (block.samples.size() != size_t(kAudioBlockSamples))
        throw AudioCodecError("AAC encoder: a block of " + std::to_string(block.samples.size()) +
                              " samples");
    // Must come before fed advances: the capture time belongs to the block's first sample.
    m.timeline.add(m.fed, block.captureTimeNs);
    m.fed += kAudioBlockFrames;
    m.pending.insert(m.pending.end(), block.samples.begin(), block.samples.end());
    while (m.pending.size() >= kAacSamples) {
        AVFrame* f = m.frame.get();
        // The encoder may still hold a reference to the last buffer, so each round lets go of it
        // and allocates a new one. This also clears the fields, and av_frame_get_buffer needs
        // format, length and layout set again.
        av_frame_unref(f);
        f->nb_samples = kAacFrameSamples;
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = kAudioSampleRate;
        av_channel_layout_copy(&f->ch_layout, &m.context->ch_layout);
        int r = av_frame_get_buffer(f, 0);
        if (r < 0)
            throw avError("av_frame_get_buffer", r);
        auto* left = reinterpret_cast<float*>(f->data[0]);
        auto* right = reinterpret_cast<float*>(f->data[1]);
        for (int i = 0; i < kAacFrameSamples; ++i) {
            left[i] = m.pending[size_t(2 * i)];
            right[i] = m.pending[size_t(2 * i + 1)];
        }
        f->pts = m.pendingFirst;
        m.pending.erase(m.pending.begin(), m.pending.begin() + ptrdiff_t(kAacSamples));
        m.pendingFirst += kAacFrameSamples;
        r = avcodec_send_frame(m.context.get(), f);
        if (r < 0)
            throw avError("avcodec_send_frame (AAC)", r);
        // One frame in may give no packet or several. The loop ends on EAGAIN when the encoder
        // wants more input; other codes are failures.
        while ((r = avcodec_receive_packet(m.context.get(), m.packet.get())) == 0) {
            // pts counts the encoder's priming: the first packet decodes to samples from
            // before the stream's first.
            EncodedAudio e;
            e.bytes.assign(m.packet->data, m.packet->data + m.packet->size);
            e.captureTimeNs = m.timeline.timeOf(m.packet->pts);
            out.push_back(std::move(e));
            av_packet_unref(m.packet.get());
        }
        if (r != AVERROR(EAGAIN))
            throw avError("avcodec_receive_packet (AAC)", r);
    }
}

struct AvAacDecoder::Impl {
    Context context;
    Frame frame{av_frame_alloc()};
    AvPacket packet{av_packet_alloc()};
};

AvAacDecoder::AvAacDecoder(std::span<const uint8_t> config) : impl_(std::make_unique<Impl>()) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec)
        throw AudioCodecError("libavcodec has no AAC decoder");
    if (config.empty())
        throw AudioCodecError("AAC stream without its AudioSpecificConfig");
    if (!impl_->frame || !impl_->packet)
        throw AudioCodecError("av_frame_alloc failed");
    impl_->context = openContext(codec, config, 0);
}

AvAacDecoder::~AvAacDecoder() = default;

// Whatever happens, out holds one full frame, so the caller's sample positions keep step; false
// means it is silence.
bool AvAacDecoder::decode(std::span<const uint8_t> frame, std::vector<float>& out) {
    Impl& m = *impl_;
    out.assign(kAacSamples, 0.0f);
    // Copies the access unit into a buffer with the padding libavcodec requires, which the
    // caller's span does not promise.
    if (av_new_packet(m.packet.get(), int(frame.size())) < 0)
        return false;
    std::memcpy(m.packet->data, frame.data(), frame.size());
    int r = avcodec_send_packet(m.context.get(), m.packet.get());
    av_packet_unref(m.packet.get());
    if (r < 0)
        return false;
    bool got = false;
    // Takes out everything the decoder has ready, though only the first fitting frame is kept. An
    // error ends the loop just as EAGAIN does, and got decides the result.
    while ((r = avcodec_receive_frame(m.context.get(), m.frame.get())) == 0) {
        const AVFrame* f = m.frame.get();
        // One access unit is one frame of 1024; anything else breaks the stream's timing
        // and is left as silence.
        if (!got && f->nb_samples == kAacFrameSamples && f->format == AV_SAMPLE_FMT_FLTP &&
            f->ch_layout.nb_channels >= 1) {
            const auto* left = reinterpret_cast<const float*>(f->data[0]);
            // Mono is played on both sides; beyond two channels only the first two are used.
            const auto* right =
                reinterpret_cast<const float*>(f->data[f->ch_layout.nb_channels > 1 ? 1 : 0]);
            for (int i = 0; i < kAacFrameSamples; ++i) {
                out[size_t(2 * i)] = left[i];
                out[size_t(2 * i + 1)] = right[i];
            }
            got = true;
        }
        av_frame_unref(m.frame.get());
    }
    return got;
}

// Plain silence; the decoder is not touched and goes on from the last unit it was given.
void AvAacDecoder::conceal(std::vector<float>& out) {
    out.assign(kAacSamples, 0.0f);
}

}  // namespace ov

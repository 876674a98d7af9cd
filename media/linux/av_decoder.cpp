#include "media/linux/av_decoder.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/nv12_to_bgra.hpp"

namespace ov {

namespace {

// Slice threads only: they return each picture from its own call (frame threads would hold
// pictures back), and the Linux encoder cuts every picture into one slice per thread.
constexpr int kDecoderThreads = 4;

}  // namespace

struct AvDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    // Converts the decoder's current picture; false for layouts a viewer cannot show.
    bool convert(Picture& picture) const {
        const AVFrame& f = *frame;
        if (f.width <= 0 || f.height <= 0 || f.linesize[0] <= 0 || f.linesize[1] <= 0)
            return false;
        switch (f.format) {
            case AV_PIX_FMT_YUV420P:
            case AV_PIX_FMT_YUVJ420P:
                if (f.linesize[2] <= 0)
                    return false;
                i420ToBgra({f.data[0], size_t(f.linesize[0]), f.data[1], size_t(f.linesize[1]),
                            f.data[2], size_t(f.linesize[2]), f.width, f.height},
                           picture);
                return true;
            case AV_PIX_FMT_NV12:
                nv12ToBgra({f.data[0], size_t(f.linesize[0]), f.data[1], size_t(f.linesize[1]),
                            f.width, f.height},
                           picture);
                return true;
            default:
                return false;
        }
    }

    // Takes every picture the decoder has ready; the last one stays in picture.
    bool drain(Picture& picture) {
        bool produced = false;
        while (avcodec_receive_frame(context, frame) == 0) {
            produced = convert(picture) || produced;
            av_frame_unref(frame);
        }
        return produced;
    }
};

AvDecoder::AvDecoder() : impl_(std::make_unique<Impl>()) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        throw std::runtime_error("H.264 decoder: libavcodec has none");
    Impl& s = *impl_;
    s.context = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.context || !s.packet || !s.frame)
        throw std::runtime_error("H.264 decoder: out of memory");
    s.context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    s.context->thread_count = kDecoderThreads;
    s.context->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(s.context, codec, nullptr) < 0)
        throw std::runtime_error("H.264 decoder: avcodec_open2 failed");
}

AvDecoder::~AvDecoder() = default;

bool AvDecoder::decode(const EncodedFrame& encoded, Picture& picture) {
    Impl& s = *impl_;
    const Bytes annexB = toAnnexB(encoded);
    if (annexB.empty())
        return false;
    // A packet of our own, with the zeroed padding the bitstream reader may look into.
    if (av_new_packet(s.packet, int(annexB.size())) < 0)
        throw std::runtime_error("H.264 decoder: out of memory");
    std::memcpy(s.packet->data, annexB.data(), annexB.size());

    bool produced = false;
    int sent = avcodec_send_packet(s.context, s.packet);
    if (sent == AVERROR(EAGAIN)) {
        // Pictures still waiting: take them and offer the access unit once more.
        produced = s.drain(picture);
        sent = avcodec_send_packet(s.context, s.packet);
    }
    av_packet_unref(s.packet);
    if (sent < 0)
        return false;  // a unit the decoder rejects gives no picture, nothing worse
    return s.drain(picture) || produced;
}

std::unique_ptr<VideoDecoder> createH264Decoder() {
    return std::make_unique<AvDecoder>();
}

}  // namespace ov

#include "media/linux/x264_encoder.hpp"

#include <stdexcept>
#include <string>

extern "C" {
#include <x264.h>
}

#include "media/access_unit_packer.hpp"
#include "media/bit_rate_limits.hpp"

namespace ov {

namespace {

constexpr const char* kPreset = "ultrafast";
constexpr const char* kTune = "zerolatency";  // no lookahead, no frame delay
constexpr const char* kProfile = "main";
constexpr int kBt709 = 1;  // colour primaries, transfer and matrix code of BT.709
constexpr int64_t kBitsPerKbit = 1000;

// Constant bit rate: average and ceiling equal, the buffer kRateBufferFrames frame times.
void setRate(x264_param_t& p, int64_t bitsPerSecond, int32_t frameRate) {
    const int kbps = int(bitsPerSecond / kBitsPerKbit);
    p.rc.i_bitrate = kbps;
    p.rc.i_vbv_max_bitrate = kbps;
    p.rc.i_vbv_buffer_size = int(rateBufferBits(kbps, frameRate));
}

}  // namespace

struct X264Encoder::Impl {
    EncoderConfig config;
    x264_t* encoder = nullptr;
    int64_t pictures = 0;       // presentation counter: x264 wants it strictly rising
    int64_t bitsPerSecond = 0;  // the rate in force
    AccessUnitPacker packer;

    Bytes sequenceHeader() const {
        x264_nal_t* nals = nullptr;
        int count = 0;
        const int bytes = x264_encoder_headers(encoder, &nals, &count);
        if (bytes <= 0 || count <= 0)
            return {};
        // The payloads of one call lie back to back in memory.
        return Bytes(nals[0].p_payload, nals[0].p_payload + bytes);
    }
};

X264Encoder::X264Encoder(const EncoderConfig& config) : impl_(std::make_unique<Impl>()) {
    impl_->config = config;
    if (config.width < 2 || config.height < 2 || config.width % 2 || config.height % 2 ||
        config.frameRate <= 0 || config.bitRateKbps <= 0)
        throw std::runtime_error("H.264 encoder: unsupported settings");

    x264_param_t p;
    if (x264_param_default_preset(&p, kPreset, kTune) < 0)
        throw std::runtime_error("H.264 encoder: x264 preset refused");
    p.i_log_level = X264_LOG_ERROR;
    p.i_threads = kX264Threads;
    p.b_sliced_threads = 1;
    p.i_width = config.width;
    p.i_height = config.height;
    p.i_csp = X264_CSP_NV12;
    p.i_fps_num = uint32_t(config.frameRate);
    p.i_fps_den = 1;
    p.b_vfr_input = 0;  // rate control by frame count, whatever the capture times
    p.i_bframe = 0;
    p.i_keyint_max = config.gopSize();
    p.b_intra_refresh = 0;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.b_aud = 0;
    p.rc.i_rc_method = X264_RC_ABR;
    impl_->bitsPerSecond = int64_t(config.bitRateKbps) * kBitsPerKbit;
    setRate(p, impl_->bitsPerSecond, config.frameRate);
    // The frames are BT.709 limited range (the conversion's coefficients).
    p.vui.i_colorprim = kBt709;
    p.vui.i_transfer = kBt709;
    p.vui.i_colmatrix = kBt709;
    p.vui.b_fullrange = 0;
    if (x264_param_apply_profile(&p, kProfile) < 0)
        throw std::runtime_error("H.264 encoder: x264 profile refused");
    impl_->encoder = x264_encoder_open(&p);
    if (!impl_->encoder)
        throw std::runtime_error("H.264 encoder: x264_encoder_open failed");
}

X264Encoder::~X264Encoder() {
    if (impl_->encoder)
        x264_encoder_close(impl_->encoder);
}

bool X264Encoder::encode(const RawFrame& frame, int64_t /*timeNs*/, bool forceKeyframe,
                         EncodedFrame& out, bool& keyframe) {
    Impl& s = *impl_;
    if (frame.width != s.config.width || frame.height != s.config.height ||
        frame.data.size() != RawFrame::byteSize(frame.width, frame.height))
        throw std::runtime_error("H.264 encoder: frame of the wrong size");

    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    // x264 only reads the planes.
    in.img.plane[0] = const_cast<uint8_t*>(frame.luma());
    in.img.i_stride[0] = frame.width;
    in.img.plane[1] = const_cast<uint8_t*>(frame.chroma());
    in.img.i_stride[1] = frame.width;
    in.i_pts = s.pictures++;
    in.i_type = forceKeyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;

    x264_picture_t pictureOut;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int bytes = x264_encoder_encode(s.encoder, &nals, &count, &in, &pictureOut);
    if (bytes < 0)
        throw std::runtime_error("x264_encoder_encode failed");
    if (bytes == 0 || count == 0)
        return false;  // nothing ready yet; the frame is left as it was

    const std::span<const uint8_t> annexB(nals[0].p_payload, size_t(bytes));
    keyframe =
        s.packer.pack(annexB, pictureOut.b_keyframe != 0, out, [&s] { return s.sequenceHeader(); });
    return !out.data.empty();
}

void X264Encoder::setTargetBitRate(int64_t bitsPerSecond) {
    Impl& s = *impl_;
    bitsPerSecond = clampBitRate(bitsPerSecond);
    if (bitsPerSecond == s.bitsPerSecond)
        return;
    x264_param_t p;
    x264_encoder_parameters(s.encoder, &p);
    setRate(p, bitsPerSecond, s.config.frameRate);
    if (x264_encoder_reconfig(s.encoder, &p) == 0)
        s.bitsPerSecond = bitsPerSecond;
}

std::unique_ptr<VideoEncoder> createH264Encoder(const EncoderConfig& config) {
    return std::make_unique<X264Encoder>(config);
}

}  // namespace ov

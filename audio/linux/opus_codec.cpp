/*
 * Encodes each capture block as one Opus frame and decodes each frame back to a block of the same
 * length, through libopus at 48 kHz stereo. The encoder moves capture times back by its own
 * lookahead, so they fit what the decoder puts out. A frame that does not decode to the expected
 * length is replaced by concealment. Creating either codec or encoding throws on failure, while
 * decoding returns false.
 */
#include "audio/linux/opus_codec.hpp"

#include <opus/opus.h>

#include <string>

namespace ov {
namespace {

constexpr size_t kMaxOpusFrame = 1275;  // the largest one Opus frame can be

AudioCodecError opusError(const char* what, int code) {
    return AudioCodecError(std::string(what) + " failed (" + opus_strerror(code) + ")");
}

}  // namespace

OpusAudioEncoder::OpusAudioEncoder(int bitRate) : bitRate_(bitRate) {
    int error = OPUS_OK;
    encoder_ = opus_encoder_create(kAudioSampleRate, kAudioChannels,
                                   OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    if (error != OPUS_OK || !encoder_)
        throw opusError("opus_encoder_create", error);
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitRate_));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
    // Samples to nanoseconds: 120 would give 2,500,000. The product needs 64 bits, as it overflows
    // 32 even for small counts.
    lookaheadNs_ = int64_t(lookahead) * 1'000'000'000 / kAudioSampleRate;
}

OpusAudioEncoder::~OpusAudioEncoder() {
    opus_encoder_destroy(encoder_);
}

AudioFormat OpusAudioEncoder::format() const {
    return {.codec = kAudioCodecOpus,
            .sampleRate = uint32_t(kAudioSampleRate),
            .channels = uint8_t(kAudioChannels),
            .frameSamples = uint16_t(kOpusFrameSamples),
            .bitRate = uint32_t(bitRate_)};
}

void OpusAudioEncoder::encode(const AudioBlock& block, std::vector<EncodedAudio>& out) {
    if (block.samples.size() != size_t(kAudioBlockSamples))
        throw AudioCodecError("Opus encoder: a block of " + std::to_string(block.samples.size()) +
                              " samples");
    EncodedAudio frame;
    frame.bytes.resize(kMaxOpusFrame);
    const opus_int32 n = opus_encode_float(encoder_, block.samples.data(), kOpusFrameSamples,
                                           frame.bytes.data(), opus_int32(frame.bytes.size()));
    if (n < 0)
        throw opusError("opus_encode_float", n);
    // Cuts the buffer from the largest possible size to the bytes written.
    frame.bytes.resize(size_t(n));
    // The decoded frame begins lookahead samples before the block does: with 2.5 ms, a block
    // captured at 10 ms is stamped 7.5 ms.
    frame.captureTimeNs = block.captureTimeNs - lookaheadNs_;
    out.push_back(std::move(frame));
}

OpusAudioDecoder::OpusAudioDecoder() {
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(kAudioSampleRate, kAudioChannels, &error);
    if (error != OPUS_OK || !decoder_)
        throw opusError("opus_decoder_create", error);
}

OpusAudioDecoder::~OpusAudioDecoder() {
    opus_decoder_destroy(decoder_);
}

bool OpusAudioDecoder::decode(std::span<const uint8_t> frame, std::vector<float>& out) {
    out.assign(size_t(kOpusFrameSamples * kAudioChannels), 0.0f);
    // The frame size is the room per channel in out: a longer packet fails, a shorter one returns
    // fewer samples.
    const int n = opus_decode_float(decoder_, frame.data(), opus_int32(frame.size()), out.data(),
                                    kOpusFrameSamples, 0);
    if (n == kOpusFrameSamples)
        return true;
    // A frame of another length or a broken one: the stream's timing holds only with
    // exactly one frame's samples, so it counts as lost.
    conceal(out);
    return false;
}

// A null packet makes libopus extrapolate from what it decoded before and moves its state on by
// one frame. decode has already done this when it returns false, so a second call would stand for
// another lost frame. If it fails, out is silence of the same length.
void OpusAudioDecoder::conceal(std::vector<float>& out) {
    out.assign(size_t(kOpusFrameSamples * kAudioChannels), 0.0f);
    if (opus_decode_float(decoder_, nullptr, 0, out.data(), kOpusFrameSamples, 0) !=
        kOpusFrameSamples)
        out.assign(out.size(), 0.0f);
}

}  // namespace ov

/*
 * Wraps the AAC encoder and decoder transforms of Windows Media Foundation for the program's audio
 * blocks and encoded frames. Each class sets up its transform in the constructor, where any
 * failure throws AudioCodecError, and then feeds it one sample per call and pulls what is ready.
 * Both keep a running count, fed, which supplies the media times. The encoder also uses that count
 * to turn output times back into capture times through its timeline. The decoder puts a queue
 * between the transform and its caller, so that output of any size leaves as whole frames.
 */
#include "audio/win/mf_aac_codec.hpp"

#include <mfapi.h>
#include <mferror.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "audio/capture_timeline.hpp"
#include "media/win/check_hr.hpp"
#include "media/win/media_foundation_library.hpp"
#include "media/win/media_foundation_startup.hpp"
#include "media/win/mf_transform.hpp"
#include "media/win/transform_clsids.hpp"

namespace ovwin {
namespace {

constexpr int64_t kUnitsPerSecond = 10'000'000;  // Media Foundation's 100 ns
constexpr int kMaxOutputsPerInput = 8;           // a transform answering more is broken
// Counts the interleaved values of one AAC frame, all channels together, whereas fed counts
// samples per channel.
constexpr size_t kAacSamples = size_t(ov::kAacFrameSamples) * ov::kAudioChannels;
// The HEAACWAVEINFO fields after WAVEFORMATEX that MF_MT_USER_DATA carries before the
// AudioSpecificConfig: payload type, profile, struct type, two reserved.
constexpr size_t kAacUserDataHeader = 12;
constexpr uint32_t kAacProfileLevel = 0x29;  // AAC profile, level 2: stereo at 48 kHz

// Success codes other than S_OK pass too. The step text ends up in the error message, so it should
// tell the calls apart.
void check(HRESULT hr, const char* step) {
    if (FAILED(hr))
        throw ov::AudioCodecError(ov::hrFailureText(step, int32_t(hr)));
}

// Sets what the AAC and PCM types have in common. The constructors add the attributes particular
// to their format before handing the type to a transform.
ComPtr<IMFMediaType> audioType(const GUID& subtype, uint32_t bits, const char* step) {
    ComPtr<IMFMediaType> t;
    check(mediaFoundation().createMediaType(&t), step);
    check(t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), step);
    check(t->SetGUID(MF_MT_SUBTYPE, subtype), step);
    check(t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits), step);
    check(t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, ov::kAudioSampleRate), step);
    check(t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, ov::kAudioChannels), step);
    return t;
}

// Media Foundation must be started before a transform is made. A startup failure is thrown again
// as AudioCodecError, so callers have one exception type to handle. CoCreateInstance also needs
// COM to be initialised on the calling thread.
ComPtr<IMFTransform> createTransform(const GUID& clsid, const char* what) {
    try {
        MediaFoundationStartup();
    } catch (const std::exception& e) {
        throw ov::AudioCodecError(e.what());
    }
    ComPtr<IMFTransform> t;
    check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), what);
    return t;
}

// The bytes of a sample's buffers, in one piece.
bool sampleBytes(IMFSample* sample, std::vector<uint8_t>& bytes) {
    bytes.clear();
    return appendSampleBytes(sample, bytes);
}

}  // namespace

// The strict comparison gives a tie to the lower rate: 112000 lies 16000 from both 96000 and
// 128000 and yields 96000. Requests outside the range go to its nearer end, so 320000 yields
// 192000.
int nearestAacBitRate(int bitRate) {
    const int rates[] = {96'000, 128'000, 160'000, 192'000};
    int best = rates[0];
    for (int r : rates)
        if (std::abs(r - bitRate) < std::abs(best - bitRate))
            best = r;
    return best;
}

struct MfAacEncoder::Impl {
    ComPtr<IMFTransform> transform;
    OutputPuller puller;
    ov::Bytes config;
    int bitRate = 0;
    // Counted per channel. It is both the media time of the next block and its index in timeline,
    // so the two must advance together.
    int64_t fed = 0;  // samples taken in
    ov::CaptureTimeline timeline;
    std::vector<int16_t> pcm;
    std::vector<uint8_t> bytes;

    // Appends to out the access units that are ready. MF_E_TRANSFORM_NEED_MORE_INPUT is the normal
    // end; any other failure throws, leaving the units already appended in place. An empty output
    // is skipped but still uses up one of the turns.
    void pullAll(std::vector<ov::EncodedAudio>& out) {
        for (int i = 0; i < kMaxOutputsPerInput; ++i) {
            ComPtr<IMFSample> sample;
            const HRESULT r =
                puller.pull(transform.Get(), callerSampleSize(transform.Get()), sample);
            if (r == MF_E_TRANSFORM_NEED_MORE_INPUT)
                return;
            check(r, "AAC encoder output");
            if (!sample || !sampleBytes(sample.Get(), bytes) || bytes.empty())
                continue;
            // Media times are rounded down, so plain division could land one sample early. Sample
            // 1024 at 48 kHz has the time 213333, which would divide to 1023; adding half a unit's
            // worth first gives 1024.
            LONGLONG time = 0;
            sample->GetSampleTime(&time);
            // To the nearest sample: 100 ns units do not divide a sample at 48 kHz.
            const int64_t index =
                (time * ov::kAudioSampleRate + kUnitsPerSecond / 2) / kUnitsPerSecond;
            out.push_back({ov::Bytes(bytes.begin(), bytes.end()), timeline.timeOf(index)});
        }
    }
};

// The order of calls matters: output type, input type, then reading the current output type for
// its config, and only then the streaming messages.
MfAacEncoder::MfAacEncoder(int bitRate) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.bitRate = nearestAacBitRate(bitRate);
    m.transform = createTransform(CLSID_AacEncoderMFT, "AAC encoder");
    // The encoder's documentation sets the output type first.
    ComPtr<IMFMediaType> out = audioType(MFAudioFormat_AAC, 16, "AAC encoder output type");
    // The attribute is in bytes per second, so 128000 bits per second becomes 16000.
    check(out->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, UINT32(m.bitRate / 8)),
          "AAC encoder output type");
    check(out->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0), "AAC encoder output type");  // raw
    check(out->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, kAacProfileLevel),
          "AAC encoder output type");
    check(m.transform->SetOutputType(0, out.Get(), 0), "AAC encoder output type");
    ComPtr<IMFMediaType> in = audioType(MFAudioFormat_PCM, 16, "AAC encoder input type");
    check(in->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 2 * ov::kAudioChannels),
          "AAC encoder input type");
    check(in->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                        2 * ov::kAudioChannels * ov::kAudioSampleRate),
          "AAC encoder input type");
    check(m.transform->SetInputType(0, in.Get(), 0), "AAC encoder input type");

    // The AudioSpecificConfig is the user data of the output type behind HEAACWAVEINFO's tail.
    ComPtr<IMFMediaType> current;
    check(m.transform->GetOutputCurrentType(0, &current), "AAC encoder output type");
    UINT32 size = 0;
    // The blob must be longer than the header to hold at least one byte of config.
    if (SUCCEEDED(current->GetBlobSize(MF_MT_USER_DATA, &size)) && size > kAacUserDataHeader) {
        std::vector<UINT8> blob(size);
        // GetBlob stores the length it wrote in size, so the copy ends there and not at the end of
        // the vector.
        if (SUCCEEDED(current->GetBlob(MF_MT_USER_DATA, blob.data(), size, &size)))
            m.config.assign(blob.begin() + kAacUserDataHeader, blob.begin() + size);
    }
    // A stream without this config could not be decoded: MfAacDecoder refuses an empty one.
    if (m.config.empty() || m.config.size() > ov::kMaxAudioConfig)
        throw ov::AudioCodecError("AAC encoder gave no AudioSpecificConfig");
    notify(m.transform.Get(), MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    notify(m.transform.Get(), MFT_MESSAGE_NOTIFY_START_OF_STREAM);
}

// Defined here because destroying a unique_ptr needs the complete Impl.
MfAacEncoder::~MfAacEncoder() = default;

ov::AudioFormat MfAacEncoder::format() const {
    return {.codec = ov::kAudioCodecAac,
            .sampleRate = uint32_t(ov::kAudioSampleRate),
            .channels = uint8_t(ov::kAudioChannels),
            .frameSamples = uint16_t(ov::kAacFrameSamples),
            .bitRate = uint32_t(impl_->bitRate),
            .config = impl_->config};
}

// Appends to out without clearing it. One call may add no unit or several, since the transform
// collects input until an access unit is full. A block of the wrong size throws before any state
// changes.
void MfAacEncoder::encode(const ov::AudioBlock& block, std::vector<ov::EncodedAudio>& out) {
    Impl& m = *impl_;
    if (block.samples.size() != size_t(ov::kAudioBlockSamples))
        throw ov::AudioCodecError("AAC encoder: a block of " +
                                  std::to_string(block.samples.size()) + " samples");
    m.pcm.resize(block.samples.size());
    // Without the clamp a sample of 1.2 would become 39320 and wrap to -26216. Full scale maps to
    // 32767 and -32767.
    for (size_t i = 0; i < block.samples.size(); ++i)
        m.pcm[i] = int16_t(std::lround(std::clamp(block.samples[i], -1.0f, 1.0f) * 32767.0f));
    // Must use fed before it advances, as the index of the block's first sample, and must come
    // before pullAll, which looks up times in the timeline.
    m.timeline.add(m.fed, block.captureTimeNs);
    const int64_t time = m.fed * kUnitsPerSecond / ov::kAudioSampleRate;
    m.fed += ov::kAudioBlockFrames;
    // The difference of two rounded times, rather than a rounded length, makes each block end
    // exactly where the next begins, so rounding errors do not add up.
    const int64_t duration = m.fed * kUnitsPerSecond / ov::kAudioSampleRate - time;
    ComPtr<IMFSample> sample;
    try {
        sample = makeInputSample({reinterpret_cast<const uint8_t*>(m.pcm.data()), m.pcm.size() * 2},
                                 time, duration);
    } catch (const std::exception& e) {
        throw ov::AudioCodecError(e.what());
    }
    HRESULT r = m.transform->ProcessInput(0, sample.Get(), 0);
    // The transform is holding output that must leave first. The same sample is then offered once
    // more, and a second refusal throws.
    if (r == MF_E_NOTACCEPTING) {
        m.pullAll(out);
        r = m.transform->ProcessInput(0, sample.Get(), 0);
    }
    check(r, "AAC encoder input");
    m.pullAll(out);
}

// take adds to the back of decoded and decode removes from the front. floatOutput must match the
// output type in force, as it decides how take reads the bytes.
struct MfAacDecoder::Impl {
    ComPtr<IMFTransform> transform;
    OutputPuller puller;
    bool floatOutput = true;
    int64_t fed = 0;
    std::deque<float> decoded;  // interleaved, what came out beyond the frames handed on
    std::vector<uint8_t> bytes;

    // Takes the first type in the transform's own order that is 32-bit float or 16-bit PCM and
    // that it accepts. A type that does not state its bits counts as matching. floatOutput changes
    // only after SetOutputType succeeds.
    void chooseOutput() {
        for (DWORD i = 0;; ++i) {
            ComPtr<IMFMediaType> t;
            if (FAILED(transform->GetOutputAvailableType(0, i, &t)))
                break;
            GUID subtype{};
            t->GetGUID(MF_MT_SUBTYPE, &subtype);
            const std::optional<uint32_t> bits =
                uint32Attribute(t.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE);
            const bool isFloat = subtype == MFAudioFormat_Float && bits.value_or(32) == 32;
            const bool isPcm = subtype == MFAudioFormat_PCM && bits.value_or(16) == 16;
            if ((isFloat || isPcm) && SUCCEEDED(transform->SetOutputType(0, t.Get(), 0))) {
                floatOutput = isFloat;
                return;
            }
        }
        throw ov::AudioCodecError("AAC decoder offers no float or 16-bit output");
    }

    void take(IMFSample* sample) {
        if (!sampleBytes(sample, bytes))
            return;
        // Bounded: a decoder that gives far more than it was fed is not believed.
        if (decoded.size() > 8 * kAacSamples)
            return;
        if (floatOutput) {
            const size_t n = bytes.size() / sizeof(float);
            for (size_t i = 0; i < n; ++i) {
                float v;
                // Copying the bytes avoids a misaligned read. NaN and infinity become silence so
                // they cannot spread into later mixing.
                std::memcpy(&v, bytes.data() + i * sizeof v, sizeof v);
                decoded.push_back(std::isfinite(v) ? v : 0.0f);
            }
        } else {
            const size_t n = bytes.size() / sizeof(int16_t);
            for (size_t i = 0; i < n; ++i) {
                int16_t v;
                std::memcpy(&v, bytes.data() + i * sizeof v, sizeof v);
                // Dividing by 32768 maps -32768 to exactly -1 and keeps 32767 just below 1.
                decoded.push_back(float(v) / 32768.0f);
            }
        }
    }
};

MfAacDecoder::MfAacDecoder(std::span<const uint8_t> config) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    if (config.empty())
        throw ov::AudioCodecError("AAC stream without its AudioSpecificConfig");
    m.transform = createTransform(CLSID_AacDecoderMFT, "AAC decoder");
    ComPtr<IMFMediaType> in = audioType(MFAudioFormat_AAC, 16, "AAC decoder input type");
    check(in->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0), "AAC decoder input type");
    check(in->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, kAacProfileLevel),
          "AAC decoder input type");
    std::vector<UINT8> user(kAacUserDataHeader, 0);  // raw payload, profile left to the config
    user.insert(user.end(), config.begin(), config.end());
    check(in->SetBlob(MF_MT_USER_DATA, user.data(), UINT32(user.size())), "AAC decoder input type");
    check(m.transform->SetInputType(0, in.Get(), 0), "AAC decoder input type");
    // Comes after the input type, because a transform may be unable to list its outputs before it
    // knows its input.
    m.chooseOutput();
    notify(m.transform.Get(), MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    notify(m.transform.Get(), MFT_MESSAGE_NOTIFY_START_OF_STREAM);
}

MfAacDecoder::~MfAacDecoder() = default;

// Returns whether the transform took the frame, not whether sound came out: a failed pull only
// ends the loop. out is filled with one frame's samples in either case.
bool MfAacDecoder::decode(std::span<const uint8_t> frame, std::vector<float>& out) {
    Impl& m = *impl_;
    // fed advances even if the frame is then lost, so later frames keep their times. Frames of
    // 1024 samples would start at 0, 213333, 426666 and 640000.
    const int64_t time = m.fed * kUnitsPerSecond / ov::kAudioSampleRate;
    m.fed += ov::kAacFrameSamples;
    bool ok = false;
    try {
        ComPtr<IMFSample> sample =
            makeInputSample(frame, time, m.fed * kUnitsPerSecond / ov::kAudioSampleRate - time);
        ok = SUCCEEDED(m.transform->ProcessInput(0, sample.Get(), 0));
        for (int i = 0; ok && i < kMaxOutputsPerInput; ++i) {
            ComPtr<IMFSample> got;
            const HRESULT r =
                m.puller.pull(m.transform.Get(), callerSampleSize(m.transform.Get()), got);
            // The transform gives no more output until a type is set again. If none suits,
            // chooseOutput throws and the handler below reports the frame as lost.
            if (r == MF_E_TRANSFORM_STREAM_CHANGE) {
                m.chooseOutput();
                continue;
            }
            if (FAILED(r))
                break;
            if (got)
                m.take(got.Get());
        }
    } catch (const std::exception&) {
        ok = false;  // a sample could not be made: the frame counts as lost
    }
    // Exactly one frame's samples leave per frame; a decoder that holds some back pads the
    // start with silence, once.
    out.assign(kAacSamples, 0.0f);
    // A short supply goes at the end of out, next to the following frame. If 2048 were wanted and
    // 1500 ready, the first 548 would stay zero. Any surplus waits in decoded for the next call.
    const size_t ready = std::min(m.decoded.size(), kAacSamples);
    std::copy(m.decoded.begin(), m.decoded.begin() + ptrdiff_t(ready),
              out.begin() + ptrdiff_t(kAacSamples - ready));
    m.decoded.erase(m.decoded.begin(), m.decoded.begin() + ptrdiff_t(ready));
    return ok;
}

// Stands in for a missing frame with silence. The transform is not called and decoded is left
// alone; only the clock moves, so the next frame's media time includes the gap.
void MfAacDecoder::conceal(std::vector<float>& out) {
    impl_->fed += ov::kAacFrameSamples;
    out.assign(kAacSamples, 0.0f);
}

}  // namespace ovwin

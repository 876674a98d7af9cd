/*
 * Turns a wave format header into a DeviceFormat, then uses that to convert whole frames between
 * device bytes and interleaved stereo float. Both conversions build a gain table from the channel
 * mask first, then walk the frames and pass each channel through readSample or writeSample. The
 * downmix multiplies by the table; the way out only compares against it, to find the channels that
 * carry one side at full gain. Nothing is kept between calls, so blocks can be converted in any
 * order.
 */
#include "audio/device_format.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "audio/audio_capture.hpp"

namespace ov {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr size_t kWaveFormatSize = 18;   // WAVEFORMATEX with its cbSize
constexpr size_t kExtensibleExtra = 22;  // the extensible part's cbSize
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 384000;
constexpr int kMaxChannels = 32;

// Speaker bits of the channel mask (the order channels appear in a frame).
constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCenter = 0x4, kLowFrequency = 0x8,
                   kBackLeft = 0x10, kBackRight = 0x20, kFrontLeftOfCenter = 0x40,
                   kFrontRightOfCenter = 0x80, kBackCenter = 0x100, kSideLeft = 0x200,
                   kSideRight = 0x400;
// One over the square root of two, which halves the power: a centre sound split over both sides
// keeps its total power.
constexpr float kMinus3dB = 0.70710678f;

// Does no bounds check: the caller must know that at + 1 lies inside b.
uint16_t u16(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    // Each byte is widened before its shift, as a plain int shifted by 24 could run into the sign
    // bit.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The usual layouts when a format names no speakers.
uint32_t defaultMask(int channels) {
    switch (channels) {
        case 1:
            return kFrontCenter;
        case 2:
            return kFrontLeft | kFrontRight;
        case 4:
            return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
        case 6:
            return 0x3F;  // 5.1
        case 8:
            // 5.1 plus the side pair (0x200 and 0x400), so the back pair comes at channels 4 and 5
            // and the sides at 6 and 7.
            return 0x63F;  // 7.1
        default:
            return kFrontLeft | kFrontRight;  // the first two are the front pair
    }
}

struct Gains {
    float left = 0, right = 0;
};

// What one speaker position adds to the left and right of the stereo mix.
Gains gainsOf(uint32_t speaker) {
    switch (speaker) {
        case kFrontLeft:
        case kFrontLeftOfCenter:
            return {1, 0};
        case kFrontRight:
        case kFrontRightOfCenter:
            return {0, 1};
        case kFrontCenter:
        case kBackCenter:
            return {kMinus3dB, kMinus3dB};
        case kBackLeft:
        case kSideLeft:
            return {kMinus3dB, 0};
        case kBackRight:
        case kSideRight:
            return {0, kMinus3dB};
        default:
            return {0, 0};  // bass and the rarer positions
    }
}

// The gains of each channel in frame order: the set bits of the mask from the lowest, channels
// beyond the mask's bits silent.
std::array<Gains, kMaxChannels> channelGains(const DeviceFormat& f) {
    std::array<Gains, kMaxChannels> gains{};
    if (f.channels == 1) {
        // Mono skips the mask: treated as a front centre it would come out 3 dB too quiet on both
        // sides.
        gains[0] = {1, 1};
        return gains;
    }
    uint32_t mask = f.channelMask != 0 ? f.channelMask : defaultMask(f.channels);
    for (int c = 0; c < f.channels && mask != 0; ++c) {
        // Isolates the lowest set bit, and the next line clears it. For 0x63F the seventh pass
        // starts with 0x600 and yields 0x200, the left side speaker.
        const uint32_t speaker = mask & (~mask + 1);
        mask &= mask - 1;
        gains[size_t(c)] = gainsOf(speaker);
    }
    return gains;
}

// Integer types are scaled by their negative full scale, so the lowest value is exactly -1 and the
// highest falls just short of 1. Floats pass unscaled and may exceed that range.
float readSample(SampleType type, const uint8_t* p) {
    switch (type) {
        case SampleType::Float32: {
            float v;
            std::memcpy(&v, p, 4);
            // A NaN would survive the later clamp and spoil the whole sum of its frame, so it
            // counts as silence here.
            return std::isfinite(v) ? v : 0.0f;
        }
        case SampleType::Int16:
            return float(int16_t(p[0] | p[1] << 8)) / 32768.0f;
        case SampleType::Int24: {
            // The three bytes go to the top of the word so that their sign bit lands in bit 31;
            // the shift back down then extends the sign. Bytes 00 00 C0 become 0xC0000000, then
            // -4194304, which reads as -0.5.
            const int32_t v =
                int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
            return float(v >> 8) / 8388608.0f;
        }
        case SampleType::Int32: {
            const int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                      uint32_t(p[3]) << 24);
            return float(double(v) / 2147483648.0);
        }
    }
    return 0;
}

void writeSample(SampleType type, float v, uint8_t* p) {
    // The finite check must come first: clamp lets NaN through, and would turn an infinity into a
    // full-scale click.
    v = std::clamp(std::isfinite(v) ? v : 0.0f, -1.0f, 1.0f);
    switch (type) {
        case SampleType::Float32:
            std::memcpy(p, &v, 4);
            return;
        case SampleType::Int16: {
            // 1.0 scales to 32768, one more than int16_t holds, so the positive end is capped;
            // -1.0 fits exactly as -32768.
            const auto s = int16_t(std::lround(std::min(v * 32768.0f, 32767.0f)));
            p[0] = uint8_t(s), p[1] = uint8_t(uint16_t(s) >> 8);
            return;
        }
        case SampleType::Int24: {
            const auto s = int32_t(std::lround(std::min(double(v) * 8388608.0, 8388607.0)));
            p[0] = uint8_t(s), p[1] = uint8_t(s >> 8), p[2] = uint8_t(s >> 16);
            return;
        }
        case SampleType::Int32: {
            // Needs double: as a float, 2147483647 rounds up to 2147483648 and the cap would no
            // longer keep the value inside int32_t.
            const auto s = int32_t(std::llround(std::min(double(v) * 2147483648.0, 2147483647.0)));
            const auto u = uint32_t(s);
            p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16),
            p[3] = uint8_t(u >> 24);
            return;
        }
    }
}

// Gives every refusal the same prefix; being noreturn, it lets the checks below carry on without
// an else.
[[noreturn]] void unsupported(const std::string& what) {
    throw AudioDeviceError("Unsupported sound format: " + what);
}

}  // namespace

int DeviceFormat::bytesPerSample() const {
    switch (type) {
        case SampleType::Int16:
            return 2;
        case SampleType::Int24:
            return 3;
        case SampleType::Float32:
        case SampleType::Int32:
            return 4;
    }
    return 4;
}

DeviceFormat deviceFormatFromWaveFormat(std::span<const uint8_t> bytes) {
    // Sixteen bytes reach to the end of the bits field, the last one a plain header is read for.
    // The cbSize behind it is touched only after the longer check below.
    if (bytes.size() < 16)
        unsupported("header of " + std::to_string(bytes.size()) + " bytes");
    uint16_t tag = u16(bytes, 0);
    DeviceFormat f;
    f.channels = u16(bytes, 2);
    const uint32_t rate = u32(bytes, 4);
    const uint16_t blockAlign = u16(bytes, 12);
    const uint16_t bits = u16(bytes, 14);
    if (tag == kTagExtensible) {
        // The size test stands first so that cbSize is read only when it is there; together the
        // two parts need 40 bytes.
        if (bytes.size() < kWaveFormatSize + kExtensibleExtra || u16(bytes, 16) < kExtensibleExtra)
            unsupported("short extensible header");
        f.channelMask = u32(bytes, 20);
        // The sub-format GUID's first field is the plain format tag; the rest is the fixed
        // {xxxxxxxx-0000-0010-8000-00aa00389b71} of the audio sub-formats.
        static constexpr uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        // The GUID starts at byte 24. Its first field is 32 bits wide but the tag only 16, so the
        // upper half at 26 must be zero.
        if (std::memcmp(bytes.data() + 28, kGuidTail, sizeof kGuidTail) != 0 || u16(bytes, 26) != 0)
            unsupported("unknown sub-format");
        // From here both kinds of header go through the same checks. A sub-format that is itself
        // the extensible tag matches none of them and is refused.
        tag = u16(bytes, 24);
    }
    // The upper limit is also the size of the gain table, which the conversions index by channel
    // without checking.
    if (f.channels < 1 || f.channels > kMaxChannels)
        unsupported(std::to_string(f.channels) + " channels");
    // Compared while still unsigned, since a huge rate could turn negative as an int and hide from
    // the upper limit.
    if (rate < uint32_t(kMinRate) || rate > uint32_t(kMaxRate))
        unsupported(std::to_string(rate) + " Hz");
    f.sampleRate = int(rate);
    if (tag == kTagFloat && bits == 32)
        f.type = SampleType::Float32;
    else if (tag == kTagPcm && bits == 16)
        f.type = SampleType::Int16;
    else if (tag == kTagPcm && bits == 24)
        f.type = SampleType::Int24;
    else if (tag == kTagPcm && bits == 32)
        f.type = SampleType::Int32;  // also 24 valid bits in a 32-bit container
    else
        unsupported("tag " + std::to_string(tag) + ", " + std::to_string(bits) + " bits");
    // The conversions step by bytesPerFrame(), so padding between frames would shift every later
    // sample. Packed 24-bit stereo must say 6 here; 8 is refused.
    if (blockAlign != f.bytesPerFrame())
        unsupported("block of " + std::to_string(blockAlign) + " bytes");
    return f;
}

void deviceToStereo(const DeviceFormat& format, std::span<const uint8_t> device,
                    std::span<float> stereo) {
    const size_t frameBytes = size_t(format.bytesPerFrame());
    // The shorter buffer decides. A partial frame at the end is ignored and output beyond the last
    // whole frame stays untouched. The format needs at least one channel, or the division is by
    // zero.
    const size_t frames = std::min(device.size() / frameBytes, stereo.size() / 2);
    const auto gains = channelGains(format);
    const int sampleBytes = format.bytesPerSample();
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* frame = device.data() + i * frameBytes;
        float left = 0, right = 0;
        for (int c = 0; c < format.channels; ++c) {
            const float v = readSample(format.type, frame + c * sampleBytes);
            left += gains[size_t(c)].left * v;
            right += gains[size_t(c)].right * v;
        }
        // Clipped only after all channels are added, so opposite signs can still cancel. Full
        // scale on the left, centre and back left of 5.1 sums to 2.41 and becomes 1.
        stereo[2 * i] = std::clamp(left, -1.0f, 1.0f);
        stereo[2 * i + 1] = std::clamp(right, -1.0f, 1.0f);
    }
}

void stereoToDevice(const DeviceFormat& format, std::span<const float> stereo,
                    std::span<uint8_t> device) {
    const size_t frameBytes = size_t(format.bytesPerFrame());
    const size_t frames = std::min(device.size() / frameBytes, stereo.size() / 2);
    const auto gains = channelGains(format);
    const int sampleBytes = format.bytesPerSample();
    for (size_t i = 0; i < frames; ++i) {
        uint8_t* frame = device.data() + i * frameBytes;
        const float left = stereo[2 * i], right = stereo[2 * i + 1];
        for (int c = 0; c < format.channels; ++c) {
            // Comparing floats for equality works because the gains are literals that were never
            // calculated with. Channels at -3 dB match neither side and keep v at 0; mono has both
            // gains at 1 and so needs its own test first.
            const Gains g = gains[size_t(c)];
            float v = 0;
            if (format.channels == 1)
                v = 0.5f * (left + right);
            else if (g.left == 1 && g.right == 0)
                v = left;
            else if (g.right == 1 && g.left == 0)
                v = right;
            // Silent channels are written as well, so the device buffer need not be cleared
            // beforehand.
            writeSample(format.type, v, frame + c * sampleBytes);
        }
    }
}

}  // namespace ov

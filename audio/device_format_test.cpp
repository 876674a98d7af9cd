/*
 * Checks the header reader and both sample conversions against bytes built by hand, so no sound
 * device is needed. waveFormat writes a header field by field; the first two tests read such
 * headers back or expect a refusal. The others pass frames through stereoToDevice and
 * deviceToStereo, first as a round trip and then each way against known values. Most cases sit in
 * tables, and a trace or message names the one that failed.
 */
#include "audio/device_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio_capture.hpp"

namespace ov {
namespace {

constexpr uint16_t kPcm = 1, kFloat = 3, kAdpcm = 2, kExtensible = 0xFFFE;

// Low byte first, as the reader expects. It overwrites in place, so b must already have its full
// length.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The bytes of a WAVEFORMATEX, or with subTag of a WAVEFORMATEXTENSIBLE whose sub-format is
// the audio GUID of that tag.
std::vector<uint8_t> waveFormat(uint16_t tag, int channels, uint32_t rate, int bits,
                                uint16_t subTag = 0, uint32_t mask = 0, int containerBits = 0) {
    // Zero means that the samples fill their container. The two sizes differ only for 24 valid
    // bits carried in 32.
    const int container = containerBits != 0 ? containerBits : bits;
    // 18 bytes for the plain header, and 22 more for the extensible part.
    std::vector<uint8_t> b(tag == kExtensible ? 40 : 18, 0);
    put16(b, 0, tag);
    put16(b, 2, uint16_t(channels));
    put32(b, 4, rate);
    // Bytes per second: filled in to make the header complete, though the reader does not look at
    // it.
    put32(b, 8, rate * uint32_t(channels * container / 8));
    put16(b, 12, uint16_t(channels * container / 8));
    put16(b, 14, uint16_t(container));
    put16(b, 16, tag == kExtensible ? 22 : 0);
    if (tag == kExtensible) {
        // The reader goes by the container size at byte 14 and not by this field, which is why 24
        // bits in 32 are expected as Int32.
        put16(b, 18, uint16_t(bits));  // valid bits
        put32(b, 20, mask);
        // Writing the tag as 32 bits also sets bytes 26 and 27 to zero, which the reader insists
        // on.
        put32(b, 24, subTag);
        const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        std::memcpy(b.data() + 28, tail, sizeof tail);
    }
    return b;
}

TEST(DeviceFormat, ReadsTheMixFormatsDevicesUse) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int rate, channels;
        SampleType type;
        uint32_t mask;
    };
    // Plain headers have no room for a channel mask, so those cases expect 0 and leave the layout
    // to the default.
    const Case cases[] = {
        {"float stereo 48k (the usual mix format)",
         waveFormat(kExtensible, 2, 48000, 32, kFloat, 0x3), 48000, 2, SampleType::Float32, 0x3},
        {"float 5.1 44.1k", waveFormat(kExtensible, 6, 44100, 32, kFloat, 0x3F), 44100, 6,
         SampleType::Float32, 0x3F},
        {"plain 16-bit PCM", waveFormat(kPcm, 2, 44100, 16), 44100, 2, SampleType::Int16, 0},
        {"plain float mono", waveFormat(kFloat, 1, 16000, 32), 16000, 1, SampleType::Float32, 0},
        {"packed 24-bit", waveFormat(kExtensible, 2, 96000, 24, kPcm, 0x3), 96000, 2,
         SampleType::Int24, 0x3},
        {"24 valid bits in 32", waveFormat(kExtensible, 2, 48000, 24, kPcm, 0x3, 32), 48000, 2,
         SampleType::Int32, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceFormat f = deviceFormatFromWaveFormat(c.bytes);
        EXPECT_EQ(f.sampleRate, c.rate);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.channelMask, c.mask);
    }
}

TEST(DeviceFormat, RefusesWhatItCannotConvert) {
    std::vector<uint8_t> badGuid = waveFormat(kExtensible, 2, 48000, 32, kFloat, 0x3);
    // Byte 35 lies in the fixed tail of the GUID (28 to 39), so the tag in front of it is still a
    // valid one.
    badGuid[35] ^= 0xFF;
    std::vector<uint8_t> badAlign = waveFormat(kPcm, 2, 48000, 16);
    // Two 16-bit channels take 4 bytes, so a block size of 3 contradicts the other fields.
    put16(badAlign, 12, 3);
    std::vector<uint8_t> shortExtensible = waveFormat(kExtensible, 2, 48000, 32, kFloat, 0x3);
    // 30 bytes pass the first check for 16 but not the 40 that an extensible header needs; reading
    // the GUID's tail would run past the end.
    shortExtensible.resize(30);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"8-bit", waveFormat(kPcm, 2, 48000, 8)},
        {"compressed", waveFormat(kAdpcm, 2, 48000, 4)},
        {"no channels", waveFormat(kFloat, 0, 48000, 32)},
        {"too many channels", waveFormat(kFloat, 40, 48000, 32)},
        {"rate too low", waveFormat(kFloat, 2, 1000, 32)},
        {"rate too high", waveFormat(kFloat, 2, 768000, 32)},
        {"64-bit float", waveFormat(kFloat, 2, 48000, 64)},
        {"unknown sub-format", badGuid},
        {"block size off", badAlign},
        {"extensible cut short", shortExtensible},
        {"a few bytes", std::vector<uint8_t>(10, 0)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        try {
            deviceFormatFromWaveFormat(bytes);
            // Reached only when nothing was thrown. It records the failure without ending the
            // test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const AudioDeviceError& e) {
            // rfind with position 0 can match only at the very start, which makes this a prefix
            // test; the rest of the message is left free.
            EXPECT_EQ(std::string(e.what()).rfind("Unsupported sound format: ", 0), 0u) << e.what();
        }
    }
}

// Stereo through each sample type and back: the values survive within one step of the
// type's resolution, and full scale clips instead of wrapping.
TEST(DeviceFormat, SampleTypesRoundTrip) {
    // 0.5 and -0.25 are exact in every type, 0.999 needs rounding, 1.0 meets the cap of the
    // integer types, and the last two lie outside the range.
    const std::vector<float> stereo{0.0f, -1.0f, 0.5f, -0.25f, 0.999f, 1.0f, 1.5f, -3.0f};
    const std::vector<float> expected{0.0f, -1.0f, 0.5f, -0.25f, 0.999f, 1.0f, 1.0f, -1.0f};
    // One step is the error of 1.0 in the integer types: Int16 returns 32767/32768. For Int32,
    // 1e-9 is a little over two steps, and the 1e-7 added below covers float rounding.
    for (const auto& [type, step] :
         {std::pair{SampleType::Float32, 0.0}, std::pair{SampleType::Int16, 1.0 / 32768},
          std::pair{SampleType::Int24, 1.0 / 8388608}, std::pair{SampleType::Int32, 1e-9}}) {
        SCOPED_TRACE(int(type));
        // The defaults are two channels and no mask, which means the front pair at gain 1, so only
        // the sample type can change a value.
        DeviceFormat f;
        f.type = type;
        // Eight values are four stereo frames: 16 bytes as Int16, 24 as Int24 and 32 for the other
        // two.
        std::vector<uint8_t> device(stereo.size() / 2 * size_t(f.bytesPerFrame()));
        stereoToDevice(f, stereo, device);
        std::vector<float> back(stereo.size());
        deviceToStereo(f, device, back);
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_NEAR(back[i], expected[i], step + 1e-7) << "value " << i;
    }
}

// Known bytes of each integer type, as devices deliver them (little-endian, signed).
TEST(DeviceFormat, ReadsIntegerSamplesAsTheDeviceWritesThem) {
    struct Case {
        SampleType type;
        std::vector<uint8_t> bytes;  // one stereo frame
        float left, right;
    };
    // Int16 0x4000 is 16384 of 32768, so 0.5, and 0x8000 is the lowest value, -1. Int24 0xC00000
    // is negative and fails if the sign is not extended. Int32 0x20000000 is a quarter of full
    // scale.
    const Case cases[] = {
        {SampleType::Int16, {0x00, 0x40, 0x00, 0x80}, 0.5f, -1.0f},
        {SampleType::Int24, {0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x7F}, -0.5f, 8388607.0f / 8388608},
        {SampleType::Int32, {0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x80}, 0.25f, -1.0f},
    };
    for (const Case& c : cases) {
        DeviceFormat f;
        f.type = c.type;
        float out[2];
        deviceToStereo(f, c.bytes, out);
        EXPECT_FLOAT_EQ(out[0], c.left) << int(c.type);
        EXPECT_FLOAT_EQ(out[1], c.right) << int(c.type);
    }
}

// Which channel of a device frame lands where in stereo, and back.
TEST(DeviceFormat, MapsChannelsToStereo) {
    struct Case {
        const char* name;
        int channels;
        uint32_t mask;
        std::vector<float> frame;  // one device frame
        float left, right;
    };
    // Written out again, as the converter's own constant is private to its file.
    const float c = 0.70710678f;
    // Frames list channels by rising mask bit: left, right, centre, bass, back left, back right,
    // then the side pair. With three channels and no mask, the default names only two speakers, so
    // the 0.9 is lost. In the clipping case each side sums to about 2.41.
    const Case cases[] = {
        {"mono on both sides", 1, 0, {0.4f}, 0.4f, 0.4f},
        {"stereo as is", 2, 0x3, {0.1f, -0.2f}, 0.1f, -0.2f},
        {"5.1 front pair", 6, 0x3F, {0.3f, 0.2f, 0, 0, 0, 0}, 0.3f, 0.2f},
        {"5.1 centre at -3 dB", 6, 0x3F, {0, 0, 0.5f, 0, 0, 0}, 0.5f * c, 0.5f * c},
        {"5.1 bass left out", 6, 0x3F, {0, 0, 0, 1, 0, 0}, 0, 0},
        {"5.1 rear to its side", 6, 0x3F, {0, 0, 0, 0, 0.6f, 0.2f}, 0.6f * c, 0.2f * c},
        {"7.1 side pair", 8, 0x63F, {0, 0, 0, 0, 0, 0, 0.4f, -0.4f}, 0.4f * c, -0.4f * c},
        {"6 channels without a mask are 5.1", 6, 0, {0, 0, 0.5f, 0, 0, 0}, 0.5f * c, 0.5f * c},
        {"3 channels without a mask: the front pair", 3, 0, {0.1f, 0.2f, 0.9f}, 0.1f, 0.2f},
        {"sums clip", 6, 0x3F, {1, 1, 1, 0, 1, 1}, 1, 1},
        {"not a number is silence",
         2,
         0x3,
         {std::numeric_limits<float>::quiet_NaN(), 0.5f},
         0,
         0.5f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DeviceFormat f;
        f.channels = k.channels;
        f.channelMask = k.mask;
        // The type stays at its default, Float32, so a channel takes 4 bytes and the floats can be
        // copied in as they are.
        std::vector<uint8_t> bytes(k.frame.size() * 4);
        std::memcpy(bytes.data(), k.frame.data(), bytes.size());
        float out[2];
        deviceToStereo(f, bytes, out);
        EXPECT_NEAR(out[0], k.left, 1e-6);
        EXPECT_NEAR(out[1], k.right, 1e-6);
    }

    // The way out does not mirror the downmix: centre and back channels get nothing, although they
    // are folded in when read.
    DeviceFormat surround;
    surround.channels = 6;
    surround.channelMask = 0x3F;
    std::vector<uint8_t> bytes(6 * 4);
    const float stereo[2] = {0.25f, -0.5f};
    stereoToDevice(surround, stereo, bytes);
    float frame[6];
    std::memcpy(frame, bytes.data(), sizeof frame);
    // An exact comparison is fine, since Float32 stores the two values without rounding.
    EXPECT_EQ(std::vector<float>(frame, frame + 6), (std::vector<float>{0.25f, -0.5f, 0, 0, 0, 0}));

    DeviceFormat mono;
    mono.channels = 1;
    std::vector<uint8_t> one(4);
    stereoToDevice(mono, stereo, one);
    float v;
    std::memcpy(&v, one.data(), 4);
    // The mean of 0.25 and -0.5. A plain sum would give -0.25, and could clip with louder input.
    EXPECT_FLOAT_EQ(v, -0.125f);
}

}  // namespace
}  // namespace ov

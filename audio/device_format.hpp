#pragma once
// A sound device's own sample layout (its rate, channels and sample type, as a WASAPI mix
// format describes it) and the conversions between it and interleaved stereo float.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ov {

enum class SampleType { Float32, Int16, Int24, Int32 };  // Int24: three packed bytes

struct DeviceFormat {
    int sampleRate = 48000;
    int channels = 2;
    SampleType type = SampleType::Float32;
    uint32_t channelMask = 0;  // speaker bits (front left = 1, front right = 2, ...); 0 = default

    int bytesPerSample() const;
    int bytesPerFrame() const { return bytesPerSample() * channels; }
};

// Reads a WAVEFORMATEX or WAVEFORMATEXTENSIBLE (its little-endian bytes, as the system hands
// it over). Throws AudioDeviceError for a layout the program cannot take (compressed, 8-bit,
// no channels, a rate outside 8 to 384 kHz, or fewer bytes than the header says).
DeviceFormat deviceFormatFromWaveFormat(std::span<const uint8_t> bytes);

// Converts frames of device samples to interleaved stereo float: mono is doubled, the front
// pair kept, centre and surround channels folded in at -3 dB, the bass channel left out;
// the sums are clipped to [-1, 1]. stereo holds 2 values per frame.
void deviceToStereo(const DeviceFormat& format, std::span<const uint8_t> device,
                    std::span<float> stereo);

// The other way: left and right go to the front pair (their mean to a mono device), every
// other channel is silent. device holds bytesPerFrame() per frame.
void stereoToDevice(const DeviceFormat& format, std::span<const float> stereo,
                    std::span<uint8_t> device);

}  // namespace ov

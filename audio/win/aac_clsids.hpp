#pragma once
// The class IDs of Windows' AAC transforms (Microsoft's "AAC Encoder" and "AAC Decoder").

#include <guiddef.h>

namespace ovwin {

// {93AF0C51-2275-45D2-A35B-F2BA21CAED00}
inline constexpr GUID CLSID_AacEncoderMFT = {
    0x93af0c51, 0x2275, 0x45d2, {0xa3, 0x5b, 0xf2, 0xba, 0x21, 0xca, 0xed, 0x00}};

// {32D186A7-218F-4C75-8876-DD77273A8999}
inline constexpr GUID CLSID_AacDecoderMFT = {
    0x32d186a7, 0x218f, 0x4c75, {0x88, 0x76, 0xdd, 0x77, 0x27, 0x3a, 0x89, 0x99}};

// The HEAACWAVEINFO fields after WAVEFORMATEX that MF_MT_USER_DATA carries before the
// AudioSpecificConfig: payload type, profile, struct type, two reserved.
constexpr size_t kAacUserDataHeader = 12;
constexpr uint32_t kAacProfileLevel = 0x29;  // AAC profile, level 2: stereo at 48 kHz

}  // namespace ovwin

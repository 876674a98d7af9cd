#pragma once
// The class IDs of Windows' H.264 and AAC transforms under the names Microsoft's documentation
// uses; mingw-w64's headers declare the H.264 ones only as CLSID_CMSH264EncoderMFT and
// CLSID_CMSH264DecoderMFT, and the AAC ones not at all.

#include <guiddef.h>

namespace ovwin {

// {6CA50344-051A-4DED-9779-A43305165E35}
inline constexpr GUID CLSID_MSH264EncoderMFT = {
    0x6ca50344, 0x051a, 0x4ded, {0x97, 0x79, 0xa4, 0x33, 0x05, 0x16, 0x5e, 0x35}};

// {62CE7E72-4C71-4D20-B15D-452831A87D9D}
inline constexpr GUID CLSID_MSH264DecoderMFT = {
    0x62ce7e72, 0x4c71, 0x4d20, {0xb1, 0x5d, 0x45, 0x28, 0x31, 0xa8, 0x7d, 0x9d}};

// {93AF0C51-2275-45D2-A35B-F2BA21CAED00}: Microsoft's "AAC Encoder"
inline constexpr GUID CLSID_AacEncoderMFT = {
    0x93af0c51, 0x2275, 0x45d2, {0xa3, 0x5b, 0xf2, 0xba, 0x21, 0xca, 0xed, 0x00}};

// {32D186A7-218F-4C75-8876-DD77273A8999}: Microsoft's "AAC Decoder"
inline constexpr GUID CLSID_AacDecoderMFT = {
    0x32d186a7, 0x218f, 0x4c75, {0x88, 0x76, 0xdd, 0x77, 0x27, 0x3a, 0x89, 0x99}};

}  // namespace ovwin

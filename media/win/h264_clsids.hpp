#pragma once
// The class IDs of Windows' H.264 transforms under the names Microsoft's documentation uses;
// mingw-w64's headers declare them only as CLSID_CMSH264EncoderMFT and CLSID_CMSH264DecoderMFT.

#include <guiddef.h>

namespace ovwin {

// {6CA50344-051A-4DED-9779-A43305165E35}
inline constexpr GUID CLSID_MSH264EncoderMFT = {
    0x6ca50344, 0x051a, 0x4ded, {0x97, 0x79, 0xa4, 0x33, 0x05, 0x16, 0x5e, 0x35}};

// {62CE7E72-4C71-4D20-B15D-452831A87D9D}
inline constexpr GUID CLSID_MSH264DecoderMFT = {
    0x62ce7e72, 0x4c71, 0x4d20, {0xb1, 0x5d, 0x45, 0x28, 0x31, 0xa8, 0x7d, 0x9d}};

}  // namespace ovwin

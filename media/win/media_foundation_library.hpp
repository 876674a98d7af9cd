#pragma once
// Media Foundation, loaded when video first needs it rather than when the program starts:
// Windows N and KN editions lack it until the Media Feature Pack is installed, and the
// program must still open there. The few functions the program calls come through here.

#include <mfapi.h>

namespace ovwin {

// What the windows say, and what video fails with, where Media Foundation is missing.
constexpr const char* kNoMediaFoundationText = "Video needs the Media Feature Pack for Windows N";

struct MediaFoundationCalls {
    decltype(&MFStartup) startup = nullptr;
    decltype(&MFCreateMediaType) createMediaType = nullptr;
    decltype(&MFCreateMemoryBuffer) createMemoryBuffer = nullptr;
    decltype(&MFCreateSample) createSample = nullptr;
};

// Any thread. mfplat.dll from the system folder, loaded on the first call and kept; null
// when it or one of its functions is missing.
const MediaFoundationCalls* mediaFoundationCalls();

bool mediaFoundationPresent();

// The calls; throws std::runtime_error with kNoMediaFoundationText when they are missing.
const MediaFoundationCalls& mediaFoundation();

}  // namespace ovwin

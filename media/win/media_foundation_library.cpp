#include "media/win/media_foundation_library.hpp"

#include <windows.h>

#include <optional>
#include <stdexcept>

namespace ovwin {

namespace {

template <class Function>
bool resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

std::optional<MediaFoundationCalls> load() {
    // Only the system's copy: a DLL of that name in the program's folder is not taken.
    HMODULE module = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return std::nullopt;
    MediaFoundationCalls calls;
    if (!resolve(module, "MFStartup", calls.startup) ||
        !resolve(module, "MFCreateMediaType", calls.createMediaType) ||
        !resolve(module, "MFCreateMemoryBuffer", calls.createMemoryBuffer) ||
        !resolve(module, "MFCreateSample", calls.createSample)) {
        FreeLibrary(module);
        return std::nullopt;
    }
    return calls;  // the module stays loaded for the rest of the process
}

}  // namespace

const MediaFoundationCalls* mediaFoundationCalls() {
    // Process-wide by nature, and fixed once loaded: the system's DLL does not come and go.
    static const std::optional<MediaFoundationCalls> calls = load();
    return calls ? &*calls : nullptr;
}

bool mediaFoundationPresent() {
    return mediaFoundationCalls() != nullptr;
}

const MediaFoundationCalls& mediaFoundation() {
    const MediaFoundationCalls* calls = mediaFoundationCalls();
    if (calls == nullptr)
        throw std::runtime_error(kNoMediaFoundationText);
    return *calls;
}

}  // namespace ovwin

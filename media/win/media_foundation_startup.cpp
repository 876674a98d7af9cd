#include "media/win/media_foundation_startup.hpp"

#include <objbase.h>

#include <mfapi.h>

#include <mutex>

#include "media/win/check_hr.hpp"
#include "media/win/media_foundation_library.hpp"

namespace ovwin {

void MediaFoundationStartup() {
    // Process-wide by nature: Media Foundation is started once for every thread that uses it.
    const MediaFoundationCalls& mf = mediaFoundation();
    static std::once_flag started;
    std::call_once(started, [&mf] {
        // A thread already in an apartment keeps it; Media Foundation works from either.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ov::checkHr(mf.startup(MF_VERSION, MFSTARTUP_LITE), "MFStartup");
    });
}

}  // namespace ovwin

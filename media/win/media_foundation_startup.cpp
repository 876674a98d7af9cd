#include "media/win/media_foundation_startup.hpp"

#include <objbase.h>

#include <mfapi.h>

#include <mutex>

#include "media/check_hr.hpp"

namespace ovwin {

void MediaFoundationStartup() {
    // Process-wide by nature: Media Foundation is started once for every thread that uses it.
    static std::once_flag started;
    std::call_once(started, [] {
        // A thread already in an apartment keeps it; Media Foundation works from either.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ov::checkHr(MFStartup(MF_VERSION, MFSTARTUP_LITE), "MFStartup");
    });
}

}  // namespace ovwin

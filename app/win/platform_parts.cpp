/*
 * Starts from the portable defaults and replaces the parts that need Windows, so a host or viewer
 * built from the result signals through WinHTTP and has COM on its worker thread. The two thread
 * hooks form a pair around one flag per thread, so both must run on the same thread. The notices
 * hold a pointer to the context and look up the main window each time they fire.
 */
#include "app/win/platform_parts.hpp"

#include <objbase.h>

#include <memory>

#include "app/server_choice.hpp"
#include "app/win/settings.hpp"
#include "app/win/window_messages.hpp"
#include "input/win/sendinput_output.hpp"
#include "net/win/winhttp_socket.hpp"

namespace ovwin {
namespace {

// Whether this thread's CoInitializeEx succeeded and so needs its CoUninitialize.
thread_local bool tComStarted = false;

void startThreadCom() {
    // S_FALSE, the answer when COM is already up on this thread, counts as success and must be
    // balanced too; a failure such as RPC_E_CHANGED_MODE must not be.
    tComStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

void endThreadCom() {
    if (tComStarted)
        CoUninitialize();
    tComStarted = false;
}

}  // namespace

HostPlatform windowsHostPlatform() {
    HostPlatform platform = defaultHostPlatform();
    platform.openInjectorOutput = [] { return std::make_unique<SendInputOutput>(); };
    platform.pipelineThreadStart = startThreadCom;
    platform.pipelineThreadEnd = endThreadCom;
    platform.connector = winhttpConnector();
    return platform;
}

ViewerPlatform windowsViewerPlatform() {
    ViewerPlatform platform = defaultViewerPlatform();
    platform.decodeThreadStart = startThreadCom;
    platform.decodeThreadEnd = endThreadCom;
    platform.connector = winhttpConnector();
    return platform;
}

HostNotices hostNotices(const AppContext& context) {
    const AppContext* shared = &context;
    HostNotices notices;
    notices.status = [shared](const std::string& text) {
        // Loaded once, so the test and the post use the same handle; without a window the text is
        // dropped.
        if (HWND main = shared->mainWindow.load())
            postText(main, WM_APP_STATUS, 0, text);
    };
    notices.banner = [shared](bool shown) {
        if (HWND main = shared->mainWindow.load())
            PostMessageW(main, WM_APP_BANNER, shown ? 1 : 0, 0);
    };
    notices.debugOutput = [](const std::string& text) { OutputDebugStringA(text.c_str()); };
    notices.fileNotice = [shared](const std::string& text) {
        if (HWND main = shared->mainWindow.load())
            postText(main, WM_APP_FILE_ARRIVED, 0, text);
    };
    return notices;
}

ov::HostSession::Config hostSessionConfig() {
    ov::HostSession::Config config;
    config.serverUrl = resolveServerUrl();
    config.initialPin.clear();
    config.identityKeyPath = identityKeyFileUtf8();
    config.port = ov::kDefaultHostPort;
    return config;
}

}  // namespace ovwin

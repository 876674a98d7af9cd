#include "app/win/program.hpp"

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "app/command_line.hpp"
#include "app/host_controller.hpp"
#include "app/win/app_context.hpp"
#include "app/win/client_size.hpp"
#include "app/win/main_window.hpp"
#include "app/win/platform_parts.hpp"
#include "app/win/settings.hpp"
#include "app/win/window_classes.hpp"
#include "app/win/window_messages.hpp"
#include "base/win/wide_text.hpp"
#include "view/win/window_layout.hpp"

namespace ovwin {
namespace {

using SetDpiAwarenessContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);

constexpr DWORD kMainStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // fixed size
constexpr DWORD kBannerExStyle = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
constexpr int kBannerInitialSize = 10;

// The one host side of the process. Written on the user-interface thread and by the exit
// handler, which runs after the message loop has ended.
std::unique_ptr<HostController> gController;

// Clears running, joins the pipeline, stops the session and destroys the controller.
void shutDownHost() {
    std::unique_ptr<HostController> controller = std::move(gController);
    controller.reset();
}

void installController(std::unique_ptr<HostController> controller) {
    shutDownHost();  // a previous one is stopped first
    gController = std::move(controller);
}

// The client area becomes 776 x 330 units at the window's DPI; position and Z order stay.
void fitMainWindow(HWND window, int dpi) {
    setClientSize(window, ov::scaleForDpi(ov::kMainClientWidth, dpi),
                  ov::scaleForDpi(ov::kMainClientHeight, dpi), std::nullopt);
}

void runMessageLoop(const AppContext& context) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab between the main window's controls, Enter as its default button.
        HWND main = context.mainWindow.load();
        if (!main || !IsDialogMessageW(main, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The main window is gone: the program ends even if a modal loop that ran meanwhile
        // (a viewer's warning box) took the quit message.
        if (context.mainWindow.load() == nullptr)
            break;
    }
}

}  // namespace

bool enablePerMonitorDpiAwareness() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC found = user32 ? GetProcAddress(user32, "SetProcessDpiAwarenessContext") : nullptr;
    if (found == nullptr)
        return false;
    // Through a generic function pointer: FARPROC's own signature says nothing.
    const auto set = reinterpret_cast<SetDpiAwarenessContext>(reinterpret_cast<void (*)()>(found));
    return set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE;
}

int runProgram(HINSTANCE instance) {
    AppContext context;
    context.instance = instance;
    enablePerMonitorDpiAwareness();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    HostController::Config config;
    config.synthetic = ov::hasSyntheticSwitch(GetCommandLineW());
    config.session = hostSessionConfig();
    config.shareClipboard = readShareClipboard(settingsFile());
    config.acceptFiles = readAcceptFiles(settingsFile());  // into the Downloads folder
    std::unique_ptr<HostController> controller;
    try {
        controller = std::make_unique<HostController>(std::move(config), windowsHostPlatform(),
                                                      hostNotices(context));
    } catch (const std::exception& error) {
        // No host side (no UDP socket at all): say why instead of vanishing.
        MessageBoxW(nullptr, toWide(error.what()).c_str(), kProgramTitle, MB_OK | MB_ICONERROR);
        if (SUCCEEDED(com))
            CoUninitialize();
        return 1;
    }
    controller->setAllowControl(readAllowControl(settingsFile()));
    controller->setShareAudio(readShareAudio(settingsFile()));
    installController(std::move(controller));
    std::atexit(shutDownHost);
    context.controller = gController.get();

    registerWindowClasses(instance);
    HWND main = CreateWindowExW(0, kMainWindowClass, kProgramTitle, kMainStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, ov::kMainInitialWidth, ov::kMainInitialHeight,
                                nullptr, nullptr, instance, &context);
    if (main != nullptr) {
        fitMainWindow(main, context.dpi);
        context.banner = CreateWindowExW(kBannerExStyle, kBannerWindowClass, L"Orvane", WS_POPUP, 0,
                                         0, kBannerInitialSize, kBannerInitialSize, nullptr,
                                         nullptr, instance, &context);
        ShowWindow(main, SW_SHOW);  // the show command of the entry point is not used
        runMessageLoop(context);
    }

    shutDownHost();
    context.controller = nullptr;
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

}  // namespace ovwin

/*
 * Runs a viewer window from creation to destruction. openViewerWindow creates the window with a
 * heap ViewerWindow as its state, then builds and starts a ViewerCore whose notices are posted
 * back as WM_APP_VIEWER, or for a new picture just invalidate the window. viewerWindowProc looks
 * the state up for every message and passes painting, input, drops and menu commands to the
 * viewer, which is still null while the window is being created and shown. Painting records the
 * picture's size, and input is mapped with that size. WM_DESTROY stops and frees the viewer before
 * it frees the state.
 */
#include "app/win/viewer_window.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/server_choice.hpp"
#include "app/viewer_core.hpp"
#include "app/win/client_size.hpp"
#include "app/win/display_menu.hpp"
#include "app/win/platform_parts.hpp"
#include "app/win/settings.hpp"
#include "app/win/viewer_files.hpp"
#include "app/win/viewer_sound_menu.hpp"
#include "app/win/window_classes.hpp"
#include "app/win/window_messages.hpp"
#include "base/win/wide_text.hpp"
#include "input/win/viewer_input.hpp"
#include "view/letterbox.hpp"
#include "view/viewer_paint.hpp"

namespace ovwin {
namespace {

constexpr COLORREF kStatusColour = RGB(220, 220, 220);

// What the window keeps; freed on WM_DESTROY after the viewer has stopped.
struct ViewerWindow {
    HWND window = nullptr;
    const UiFonts* fonts = nullptr;  // shared; remade when the main window's DPI changes
    std::string target;
    std::unique_ptr<ViewerCore> viewer;  // null until the session is built
    std::wstring status = toWide(kViewerConnecting);
    std::wstring stats;
    std::wstring fileText;     // the last file's progress or result, in the title
    int32_t pictureWidth = 0;  // of the picture painted last: where clicks land
    int32_t pictureHeight = 0;
    bool failed = false;  // the warning box is up or was shown: the window is closing
};

// Joins the target, the file text and the statistics in that order; an empty file text or
// statistics line drops out together with its gap.
std::wstring windowTitle(const ViewerWindow& state) {
    const std::wstring title =
        titleWithFileText(toWide(viewerTitle(state.target, "")), state.fileText);
    return state.stats.empty() ? title : title + toWide(kViewerTitleGap) + state.stats;
}

// The callbacks capture the window handle and never the ViewerWindow, so they touch no state from
// another thread. A text notice becomes a posted message that onNotice handles on the window's
// thread.
ViewerNotices noticesFor(HWND window) {
    auto post = [window](ViewerNotice kind) {
        return [window, kind](const std::string& text) {
            postText(window, WM_APP_VIEWER, static_cast<WPARAM>(kind), text);
        };
    };
    ViewerNotices notices;
    notices.log = post(ViewerNotice::Log);
    notices.stats = post(ViewerNotice::Stats);
    notices.failed = post(ViewerNotice::Failed);
    notices.connected = post(ViewerNotice::Connected);
    notices.fileProgress = post(ViewerNotice::FileProgress);
    notices.fileFailed = post(ViewerNotice::FileFailed);
    // Invalid areas add up until the next WM_PAINT, so several pictures arriving in a row may cost
    // only one paint.
    notices.pictureReady = [window] { InvalidateRect(window, nullptr, FALSE); };
    // It has no text, but still goes through postText because the receiver calls takeText on every
    // WM_APP_VIEWER.
    notices.displays = [post] { post(ViewerNotice::Displays)(""); };
    return notices;
}

void paintStatus(HDC dc, const RECT& client, const ViewerWindow& state) {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetTextColor(dc, kStatusColour);
    SetBkMode(dc, TRANSPARENT);
    const HGDIOBJ previous = SelectObject(dc, state.fonts->normal());
    RECT area = client;
    // DT_VCENTER works only together with DT_SINGLELINE.
    DrawTextW(dc, state.status.c_str(), static_cast<int>(state.status.size()), &area,
              DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    // The shared font must not stay selected in a DC that is about to be released, so the DC gets
    // its own font back.
    SelectObject(dc, previous);
}

// The first picture: the client area becomes the picture's size, or the largest that keeps
// its aspect within 9/10 of the work area, at the work area's top left plus 20.
void fitToPicture(HWND window, const ov::Picture& picture) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const ClientSize size = firstPictureClientSize(picture.width, picture.height,
                                                   work.right - work.left, work.bottom - work.top);
    setClientSize(window, size.width, size.height,
                  POINT{work.left + kViewerFitOffset, work.top + kViewerFitOffset});
}

void paintPicture(HDC dc, const RECT& client, const ov::Picture& picture) {
    const ov::PictureRect at =
        ov::letterboxRect(client.right, client.bottom, picture.width, picture.height);
    const auto black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // Nothing erases the background, so the bands and the picture between them have to cover the
    // client area. Filling only the bands also avoids a black flash under the picture.
    for (const ov::PictureRect& band : ov::letterboxBands(client.right, client.bottom, at)) {
        const RECT r{band.left, band.top, band.left + band.width, band.top + band.height};
        FillRect(dc, &r, black);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding to reach a multiple of four bytes: a picture
    // 1366 pixels wide takes 5464 bytes a row.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc,
                      ov::stretchQualityFor(picture.width, at.width) == ov::StretchQuality::Filtered
                          ? HALFTONE
                          : COLORONCOLOR);
    // GDI asks for the brush origin to be set again after HALFTONE is chosen, or brushes may be
    // misaligned.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, at.left, at.top, at.width, at.height, 0, 0, picture.width, picture.height,
                  picture.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

void onPaint(HWND window, ViewerWindow& state) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    if (!state.viewer) {
        paintStatus(dc, client, state);
    } else {
        // The callback uses dc, client and state by reference, so it has to run before EndPaint.
        state.viewer->present([&](const ov::Picture& picture, bool first) {
            // A picture without an area shows the status text instead, and the size used for input
            // stays as it was.
            if (picture.width <= 0 || picture.height <= 0) {
                paintStatus(dc, client, state);
                return;
            }
            if (first) {
                fitToPicture(window, picture);
                // Fitting the window changed its client area, so the letterbox needs the new size.
                GetClientRect(window, &client);
            }
            paintPicture(dc, client, picture);
            state.pictureWidth = picture.width;
            state.pictureHeight = picture.height;
        });
    }
    EndPaint(window, &ps);
}

// Cases that break end at the InvalidateRect below, which repaints the client area; those that
// return need no repaint or have done their own. text is a copy of the message's string, so it can
// be moved into the state.
void onNotice(HWND window, ViewerWindow& state, ViewerNotice kind, std::wstring text) {
    switch (kind) {
        case ViewerNotice::Log:
            state.status = std::move(text);
            break;
        case ViewerNotice::Stats:
            state.stats = std::move(text);
            SetWindowTextW(window, windowTitle(state).c_str());
            break;
        case ViewerNotice::FileProgress:
            state.fileText = std::move(text);
            SetWindowTextW(window, windowTitle(state).c_str());
            return;
        case ViewerNotice::FileFailed:
            // Copied, not moved, because the warning box still needs the text. That box runs a
            // message loop in which the window may be destroyed, so nothing after it may use
            // state.
            state.fileText = text;
            SetWindowTextW(window, windowTitle(state).c_str());
            showFileFailure(window, text);
            return;
        case ViewerNotice::Connected:
            state.status = toWide(kViewerConnectedPrefix) + text + L")";
            break;
        case ViewerNotice::Displays:
            if (state.viewer)
                showDisplayMenu(window, state.viewer->displayLabels(),
                                state.viewer->currentDisplay());
            return;
        case ViewerNotice::Failed:
            if (state.failed)
                return;  // one box per viewer: the session and the decoder may both give up
            // Set before the box opens: its message loop keeps dispatching, and a second Failed
            // notice would come back in here while the first box is still up.
            state.failed = true;
            state.status = text;
            InvalidateRect(window, nullptr, FALSE);
            // Paints the reason into the window before the box opens, instead of leaving it to the
            // box's message loop.
            UpdateWindow(window);
            MessageBoxW(window, text.c_str(), kProgramTitle, MB_OK | MB_ICONWARNING);
            // WM_DESTROY is handled inside this call and deletes state, so only a return may
            // follow.
            DestroyWindow(window);
            return;
    }
    InvalidateRect(window, nullptr, FALSE);
}

bool isInputMessage(UINT message) {
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_KEYFIRST && message <= WM_KEYLAST);
}

// True when the message was used up; on false the caller hands it to DefWindowProcW.
bool forwardInput(HWND window, ViewerWindow& state, UINT message, WPARAM wParam, LPARAM lParam) {
    RECT client;
    GetClientRect(window, &client);
    // The same calculation as in paintPicture, with the size painted last, so input is mapped to
    // the rectangle the user sees. Both sizes are 0 until a picture has been painted.
    const ov::PictureRect picture =
        ov::letterboxRect(client.right, client.bottom, state.pictureWidth, state.pictureHeight);
    ViewerCore* viewer = state.viewer.get();
    const InputEventSink send = [viewer](const ov::InputEvent& event) {
        if (viewer)
            viewer->sendInput(event);
    };
    return forwardInputMessage(send, picture, window, message, wParam, lParam);
}

// Stops the session first, so no callback runs while the viewer is freed, then the decode
// thread; frames still queued are discarded with the viewer.
void onDestroy(HWND window, ViewerWindow* state) {
    if (state->viewer)
        state->viewer->stop();
    state->viewer.reset();
    // This has to follow the viewer's end: a text posted after the sweep would be discarded with
    // the window and never freed.
    discardPendingText(window);  // nothing posts any more
    // Messages still come after WM_DESTROY, such as WM_NCDESTROY. With the pointer cleared they
    // find no state and take the default path instead of using freed memory.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete state;
}

BOOL CALLBACK endViewerBox(HWND window, LPARAM) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    HWND owner = GetWindow(window, GW_OWNER);
    wchar_t ownerClass[32] = {};
    // Without an owner the class name stays empty, so the comparison below fails and the dialog is
    // left alone.
    if (owner)
        GetClassNameW(owner, ownerClass, 32);
    // Dialogs in general have the class #32770, so the owner's class is what tells a viewer's box
    // from the others. EndDialog only marks the box as ended; it closes when its own message loop
    // runs again.
    if (wcscmp(name, L"#32770") == 0 && wcscmp(ownerClass, kViewerWindowClass) == 0)
        EndDialog(window, IDOK);
    // Keeps the enumeration going, since several viewers may each have a box open.
    return TRUE;
}

}  // namespace

// Looks only at windows of the calling thread, so it must be called on the thread that opened the
// viewers.
void endViewerMessageBoxes() {
    EnumThreadWindows(GetCurrentThreadId(), endViewerBox, 0);
}

bool openViewerWindow(const AppContext& context, const std::string& target,
                      const std::string& pin) {
    auto owned = std::make_unique<ViewerWindow>();
    owned->fonts = &context.fonts;
    owned->target = target;
    ViewerWindow* state = owned.get();
    const int dpi = context.dpi;
    // The window procedure already runs during this call and receives state through the last
    // argument, so the fonts and the target are set beforehand. The viewer is still null then,
    // which is why the handlers check for it.
    HWND window = CreateWindowExW(
        0, kViewerWindowClass, windowTitle(*state).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
        CW_USEDEFAULT, ov::scaleForDpi(kViewerWidth, dpi), ov::scaleForDpi(kViewerHeight, dpi),
        nullptr, nullptr, context.instance, state);
    if (window == nullptr)
        return false;
    owned.release();  // WM_DESTROY frees it
    state->window = window;
    addSoundMenu(window);
    DragAcceptFiles(window, TRUE);  // dropped files are sent to the host
    ShowWindow(window, SW_SHOW);

    ViewerCore::Config config;
    config.target = state->target;
    config.pin = pin;
    config.serverUrl = resolveServerUrl();  // read again for every connection
    // The host's check box speaks for this program's clipboard in both roles.
    config.shareClipboard = readShareClipboard(settingsFile());
    // The window is already up when the viewer is built, so an exception here does not make the
    // function return false. The posted notice shows the error and closes the window once the
    // message loop runs.
    try {
        state->viewer =
            std::make_unique<ViewerCore>(config, noticesFor(window), windowsViewerPlatform());
        state->viewer->start();
        // The window was shown, and perhaps activated, before its viewer existed.
        state->viewer->windowActivated(GetForegroundWindow() == window);
    } catch (const std::exception& error) {
        // Nothing is running that could report it: show it as the session's final failure.
        postText(window, WM_APP_VIEWER, static_cast<WPARAM>(ViewerNotice::Failed), error.what());
    }
    return true;
}

LRESULT CALLBACK viewerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ViewerWindow* state = windowState<ViewerWindow>(window, message, lParam);
    // Null before WM_NCCREATE, as WM_GETMINMAXINFO comes earlier, and again once onDestroy has
    // cleared the pointer.
    if (state == nullptr) {
        // The text belongs to whoever receives the message; taking it and dropping the result
        // frees it.
        if (carriesText(message))
            takeText(lParam);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_APP_VIEWER: {
            const auto text = takeText(lParam);
            // A Failed notice may delete state inside this call, so nothing but the return may
            // follow. text is a local and outlives it.
            onNotice(window, *state, static_cast<ViewerNotice>(wParam), text.get());
            return 0;
        }
        case WM_PAINT:
            onPaint(window, *state);
            return 0;
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers every pixel
        case WM_SIZE:
            InvalidateRect(window, nullptr, FALSE);  // the letterbox moves with the size
            return 0;
        case WM_ACTIVATE:
            if (state->viewer)
                state->viewer->windowActivated(LOWORD(wParam) != WA_INACTIVE);
            // The default handling gives the activated window the keyboard focus, without which no
            // key messages would arrive to forward.
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_SYSCOMMAND:
            // A display choice is used up even without a viewer, so it never reaches the default
            // handling.
            if (const std::optional<size_t> choice = displayMenuChoice(wParam)) {
                if (state->viewer)
                    state->viewer->chooseDisplay(*choice);
                return 0;
            }
            if (onSoundMenu(window, wParam, state->viewer.get()))
                return 0;
            // Close, move, minimise and the other standard commands are carried out by the default
            // handling.
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_DPICHANGED: {
            // The picture keeps its letterbox in whatever size the system suggests.
            const RECT& r = *reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        }
        case WM_DROPFILES:
            sendDroppedFiles(window, reinterpret_cast<HDROP>(wParam), state->viewer.get());
            return 0;
        case WM_DESTROY:
            onDestroy(window, state);
            return 0;
        default:
            // The chord that steps through the host's displays is the viewer's, not the host's.
            if (const int step = displayStepKey(message, wParam); step != 0) {
                // Steps on key-down messages only. Anything else displayStepKey matches is
                // swallowed without a step, so it is not forwarded to the host.
                if ((message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && state->viewer)
                    state->viewer->stepDisplay(step);
                return 0;
            }
            if (isInputMessage(message) && forwardInput(window, *state, message, wParam, lParam))
                return 0;
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace ovwin

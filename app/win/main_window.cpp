/*
 * Runs the main window: builds its controls from a table, turns clicks into calls on the
 * controller, and shows the statuses, banner changes and file arrivals that reach it as messages.
 * mainWindowProc looks up the AppContext kept with the window and passes it to the helpers, which
 * share its controls, fonts, DPI and status texts. On creation the DPI and fonts must be set
 * before the controls are made, and the PIN before the controller starts. On destruction the
 * window leaves the context before the pending texts are discarded.
 */
#include "app/win/main_window.hpp"

#include <commctrl.h>

#include <array>
#include <cstring>
#include <string>

#include "app/connect_request.hpp"
#include "app/host_controller.hpp"
#include "app/win/banner_notice.hpp"
#include "app/win/settings.hpp"
#include "app/win/viewer_window.hpp"
#include "app/win/window_classes.hpp"
#include "app/win/window_messages.hpp"
#include "base/win/wide_text.hpp"
#include "clipboard/win/unicode_clipboard.hpp"
#include "crypto/host_id.hpp"
#include "crypto/pin.hpp"
#include "media/win/media_foundation_library.hpp"
#include "view/win/window_layout.hpp"

namespace ovwin {
namespace {

constexpr size_t kStatusMaxChars = 1024;  // of the status label, when it is read back

struct WindowClassAndStyle {
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
};

WindowClassAndStyle classAndStyle(ov::ControlKind kind) {
    constexpr DWORD child = WS_CHILD | WS_VISIBLE;
    constexpr DWORD button = child | WS_TABSTOP;
    // ES_AUTOHSCROLL lets the typed text grow past the visible width of the field.
    constexpr DWORD field = child | WS_TABSTOP | ES_AUTOHSCROLL;
    switch (kind) {
        case ov::ControlKind::Label:
            return {L"STATIC", child, 0};
        case ov::ControlKind::CenteredLabel:
            return {L"STATIC", child | SS_CENTERIMAGE, 0};
        case ov::ControlKind::PushButton:
            return {L"BUTTON", button | BS_PUSHBUTTON, 0};
        case ov::ControlKind::DefaultButton:
            return {L"BUTTON", button | BS_DEFPUSHBUTTON, 0};
        case ov::ControlKind::CheckBox:
            return {L"BUTTON", button | BS_AUTOCHECKBOX, 0};
        case ov::ControlKind::Field:
            return {L"EDIT", field, WS_EX_CLIENTEDGE};
        case ov::ControlKind::NumberField:
            return {L"EDIT", field | ES_NUMBER, WS_EX_CLIENTEDGE};
    }
    // Reached only by a value that the switch doesn't name, which then becomes a plain label.
    return {L"STATIC", child, 0};
}

// For these kinds createMainControls uses the item's text as a cue banner, not as the control's
// content.
bool isField(ov::ControlKind kind) {
    return kind == ov::ControlKind::Field || kind == ov::ControlKind::NumberField;
}

// The size given to GetWindowTextW includes the closing zero, so the buffer is one longer than
// maxChars and a longer text is cut at maxChars. An empty control and a failed call both give an
// empty string.
std::wstring windowText(HWND control, size_t maxChars) {
    std::wstring text(maxChars + 1, L'\0');
    const int length = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

// The controller must not be null here: onCreate and the WM_COMMAND case check it before they come
// this way.
std::wstring formattedHostId(const AppContext& context) {
    return toWide(ov::formatHostId(context.controller->identity().id));
}

void refreshLabels(const AppContext& context) {
    SetWindowTextW(context.controls.idLabel, formattedHostId(context).c_str());
    SetWindowTextW(context.controls.pinLabel, toWide(context.controller->pin()).c_str());
}

// The label is filled from the controller, not from the generated value, so it shows the PIN that
// the controller holds.
void newPin(AppContext& context) {
    context.controller->setPin(ov::generatePin());
    refreshLabels(context);
}

// The box is a BS_AUTOCHECKBOX, which has already flipped itself when its click arrives, so
// BM_GETCHECK reads the new state. The controller and the settings file get the same value; the
// two handlers below work alike.
void allowControlChanged(AppContext& context) {
    const bool allow =
        SendMessageW(context.controls.allowControl, BM_GETCHECK, 0, 0) == BST_CHECKED;
    context.controller->setAllowControl(allow);
    writeAllowControl(settingsFile(), allow);
}

void shareClipboardChanged(AppContext& context) {
    const bool share =
        SendMessageW(context.controls.shareClipboard, BM_GETCHECK, 0, 0) == BST_CHECKED;
    context.controller->setShareClipboard(share);
    writeShareClipboard(settingsFile(), share);
}

void shareAudioChanged(AppContext& context) {
    const bool share = SendMessageW(context.controls.shareAudio, BM_GETCHECK, 0, 0) == BST_CHECKED;
    context.controller->setShareAudio(share);
    writeShareAudio(settingsFile(), share);
}

// Opens a viewer only if acceptConnect returns a request. A refused entry ends with a message and
// leaves the stored target as it was.
void connect(HWND window, AppContext& context) {
    const std::wstring partner =
        windowText(context.controls.partnerField, ov::kPartnerFieldMaxChars);
    const std::wstring pin = windowText(context.controls.pinField, ov::kPinFieldMaxChars);
    const auto request = ov::acceptConnect(toUtf8(partner), toUtf8(pin));
    if (!request) {
        MessageBoxW(window, std::wstring(ov::kMissingPartnerMessage).c_str(), kProgramTitle,
                    MB_OK | MB_ICONINFORMATION);
        return;
    }
    writeLastTarget(settingsFile(), partner);  // as typed, trailing spaces and all
    openViewerWindow(context, request->target, request->pin);
}

void onCommand(HWND window, AppContext& context, int id, int code) {
    if (code != BN_CLICKED)
        return;  // field notifications and the like
    switch (id) {
        case ov::kEnterCommandId:
        case ov::kConnectId:
            connect(window, context);
            break;
        case ov::kNewPinId:
            newPin(context);
            break;
        case ov::kCopyId:
            copyToClipboard(window, formattedHostId(context));
            break;
        case ov::kAllowControlId:
            allowControlChanged(context);
            break;
        case ov::kShareClipboardId:
            shareClipboardChanged(context);
            break;
        case ov::kShareAudioId:
            shareAudioChanged(context);
            break;
        default:
            break;
    }
}

// A capture failure ends the session at once, and the end's own notice follows within
// moments; the signaling side repeats its unchanged state at every retry. Neither may wipe out
// the reason, which stays until something new is reported.
void showStatus(AppContext& context, const std::wstring& text) {
    const std::wstring captureFailed = toWide(kStatusCaptureFailed);
    // rfind with position 0 tests only the start of the text, so whatever follows the offline
    // prefix is allowed.
    const bool signaling =
        text == toWide(kStatusReady) || text.rfind(toWide(kStatusOfflinePrefix), 0) == 0;
    // Say the label shows a capture failure and the ready text arrives. If signalingStatus already
    // holds the ready text, this is a repeat and the failure stays; if it holds an offline text,
    // the state has changed and the failure is replaced. The session-ended text is not news, so it
    // can't cover a failure, but it does replace other statuses.
    const bool news =
        signaling ? text != context.signalingStatus : text != toWide(kStatusSessionEnded);
    // Must come after news is worked out: stored earlier, each signaling text would equal itself
    // and look like a repeat.
    if (signaling)
        context.signalingStatus = text;
    HWND label = context.controls.statusLabel;
    // The label itself is the record that a failure is being shown. Only its start is compared,
    // since more text, such as the video notice, may follow.
    if (!news && windowText(label, kStatusMaxChars).rfind(captureFailed, 0) == 0)
        return;
    std::wstring shown = text;
    // Keeps the notice visible below later statuses, without adding it to a text that already
    // contains it.
    if (!context.videoNotice.empty() && text.find(context.videoNotice) == std::wstring::npos)
        shown += L"\n" + context.videoNotice;
    SetWindowTextW(label, shown.c_str());
}

// A file from the partner: the banner says so for a while, the status label until the next
// status.
void showFileArrival(AppContext& context, const std::wstring& text) {
    if (context.banner)
        showBannerNotice(context.banner, text);
    // A text that is neither a signaling state nor the session's end counts as news there, so an
    // arrival replaces even a shown capture failure.
    showStatus(context, text);
}

// Background in the window colour and the line between the columns.
void eraseBackground(HWND window, HDC dc, int dpi) {
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    const ov::PixelRect line = ov::dividerRect(client.bottom, dpi);
    // PixelRect holds a size, while RECT holds right and bottom edges that FillRect leaves out: x
    // 10 and width 1 become left 10 and right 11.
    const RECT divider{line.x, line.y, line.x + line.width, line.y + line.height};
    FillRect(dc, &divider, GetSysColorBrush(COLOR_3DLIGHT));
}

// Each step feeds the next: the DPI sizes the fonts, the controls need both, and the texts and
// check marks need the controls.
LRESULT onCreate(HWND window, AppContext& context) {
    context.mainWindow.store(window);
    context.dpi = windowDpi(window);
    context.fonts.create(context.dpi);
    createMainControls(window, context);
    SetWindowTextW(context.controls.partnerField, readLastTarget(settingsFile()).c_str());
    // Without Media Foundation the window still works (ID, PIN, settings, connecting); only
    // video cannot be encoded or decoded, and the window says so from the start.
    if (!mediaFoundationPresent()) {
        context.videoNotice = toWide(kNoMediaFoundationText);
        // Passes the label's present text through showStatus again, which adds the notice below
        // it.
        showStatus(context, windowText(context.controls.statusLabel, kStatusMaxChars));
    }
    // Without a controller the window still opens, but there is no PIN and no start, and
    // WM_COMMAND is ignored.
    if (context.controller == nullptr)
        return 0;
    context.controller->setPin(ov::generatePin());
    // BM_SETCHECK sends no BN_CLICKED, so filling in the boxes doesn't run the handlers that write
    // the settings.
    SendMessageW(context.controls.allowControl, BM_SETCHECK,
                 context.controller->allowControl() ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(context.controls.shareClipboard, BM_SETCHECK,
                 context.controller->shareClipboard() ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(context.controls.shareAudio, BM_SETCHECK,
                 context.controller->shareAudio() ? BST_CHECKED : BST_UNCHECKED, 0);
    refreshLabels(context);
    context.controller->start();  // only now that the PIN is set
    // Partners connect to this port; it is another one when 9000 was taken.
    const std::string port = std::to_string(context.controller->localPort());
    OutputDebugStringA((kDebugPrefix + std::string(kUdpPortLine) + port + "\n").c_str());
    return 0;
}

}  // namespace

// Makes one child window per table item, in table order, which layOutControls later relies on to
// pair the two. The context keeps the handles, but the children are destroyed with parent.
void createMainControls(HWND parent, AppContext& context) {
    const int dpi = context.dpi;
    context.controls.all.clear();
    for (const ov::ControlItem& item : ov::mainWindowControls()) {
        const WindowClassAndStyle cs = classAndStyle(item.kind);
        const ov::PixelRect at = ov::scaledRect(item, dpi);
        // For a child window the menu parameter carries its ID, which comes back in the low word
        // of WM_COMMAND's wParam.
        HWND control = CreateWindowExW(
            cs.exStyle, cs.className, isField(item.kind) ? L"" : item.text, cs.style, at.x, at.y,
            at.width, at.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)),
            context.instance, nullptr);
        // WM_SETFONT doesn't hand over the font: context.fonts still owns it, and it must live as
        // long as the control uses it.
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(context.fonts.get(item.font)),
                     FALSE);
        context.controls.all.push_back(control);
        if (isField(item.kind))  // shown also while the field has the focus
            SendMessageW(control, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(item.text));
        switch (item.id) {
            case ov::kIdLabelId:
                context.controls.idLabel = control;
                break;
            case ov::kPinLabelId:
                context.controls.pinLabel = control;
                break;
            case ov::kStatusLabelId:
                context.controls.statusLabel = control;
                break;
            case ov::kAllowControlId:
                context.controls.allowControl = control;
                break;
            case ov::kShareClipboardId:
                context.controls.shareClipboard = control;
                break;
            case ov::kShareAudioId:
                context.controls.shareAudio = control;
                break;
            case ov::kPartnerFieldId:
                context.controls.partnerField = control;
                break;
            case ov::kPinFieldId:
                context.controls.pinField = control;
                break;
            default:
                break;
        }
    }
}

// The work area is that of the primary display, so the banner appears there even if the main
// window is on another one. Showing it doesn't take the focus from the window in use.
void placeBanner(HWND banner, int dpi, bool show) {
    if (!show) {
        ShowWindow(banner, SW_HIDE);
        return;
    }
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const ov::PixelRect at = ov::bannerRect(work.left, work.top, work.right, dpi);
    SetWindowPos(banner, HWND_TOPMOST, at.x, at.y, at.width, at.height,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

// Walks the children and the items in step, so items[i] must describe the child at place i in the
// Z order. The walk stops at the shorter of the two: with five children and three items, the last
// two children keep their place and font.
void layOutControls(HWND parent, std::span<const ov::ControlItem> items, int dpi,
                    const UiFonts& fonts) {
    size_t i = 0;
    for (HWND c = GetWindow(parent, GW_CHILD); c && i < items.size();
         c = GetWindow(c, GW_HWNDNEXT), ++i) {
        const ov::PixelRect at = ov::scaledRect(items[i], dpi);
        // SWP_NOZORDER also protects the walk: a child that changed its place in the order would
        // upset the pairing.
        SetWindowPos(c, nullptr, at.x, at.y, at.width, at.height, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.get(items[i].font)), TRUE);
    }
}

// The fonts are made anew before the layout, which hands them to the controls. A hidden banner has
// only its controls adjusted here; placeBanner sizes the banner itself from context.dpi when it is
// next shown.
void applyMainWindowDpi(HWND window, AppContext& context, int dpi, const RECT& suggested) {
    context.dpi = dpi;
    context.fonts.create(dpi);
    layOutControls(window, ov::mainWindowControls(), dpi, context.fonts);
    if (context.banner) {
        layOutControls(context.banner, ov::bannerControls(), dpi, context.fonts);
        if (IsWindowVisible(context.banner))
            placeBanner(context.banner, dpi, true);
    }
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window, nullptr, TRUE);
}

bool copyToClipboard(HWND owner, const std::wstring& text) {
    return writeClipboardUtf16(owner, text);  // one try: busy means nothing happens
}

// WM_DESTROY clears the window's user data, so messages after it take the branch without a
// context. A text that arrives there must still be taken, though nobody shows it.
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    AppContext* context = windowState<AppContext>(window, message, lParam);
    if (context == nullptr) {
        if (carriesText(message))
            takeText(lParam);  // arrived after WM_DESTROY
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_CREATE:
            return onCreate(window, *context);
        case WM_COMMAND:
            if (context->controller)
                onCommand(window, *context, LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_ERASEBKGND:
            eraseBackground(window, reinterpret_cast<HDC>(wParam), context->dpi);
            // Nonzero says that the background is done, so the system doesn't erase it again.
            return 1;
        // Static controls ask here how to paint themselves: the window's own brush and a
        // transparent text background keep them from standing out as patches. It is a system
        // brush, which nobody has to delete.
        case WM_CTLCOLORSTATIC:
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_APP_STATUS: {
            const auto text = takeText(lParam);
            showStatus(*context, text.get());
            return 0;
        }
        case WM_APP_BANNER:
            // Only a wParam of exactly 1 shows the banner; other values hide it.
            if (context->banner)
                placeBanner(context->banner, context->dpi, wParam == 1);
            return 0;
        case WM_APP_FILE_ARRIVED: {
            const auto text = takeText(lParam);
            showFileArrival(*context, text.get());
            return 0;
        }
        case WM_DPICHANGED:
            // Moved to a display of another DPI (or its scale changed): the system suggests
            // the window's new rectangle at that DPI.
            applyMainWindowDpi(window, *context, LOWORD(wParam),
                               *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_DESTROY:
            context->mainWindow.store(nullptr);  // no more notices
            // Comes after the handle is cleared, so a sender that looks it up from then on finds
            // null and adds nothing to the texts being discarded.
            discardPendingText(window);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            PostQuitMessage(0);
            endViewerMessageBoxes();
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace ovwin

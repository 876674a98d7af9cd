/*
 * Turns the viewer window's messages into wire input events and passes them to the caller's sink.
 * forwardInputMessage picks the handler by message; sendMouse scales the position to the picture,
 * sendWheel scales the delta, and sendKey finds the wire code and adds the modifiers held at that
 * moment. Nothing is stored between messages: the modifiers come from the thread's key state and
 * the drag capture is kept by Windows.
 */
#include "input/win/viewer_input.hpp"

#include <windowsx.h>

#include "input/input_event.hpp"
#include "input/key_codes.hpp"

namespace ovwin {
namespace {

// In a key message, bits 16 to 23 of lParam hold the scan code and bit 24 the extended flag.
constexpr LPARAM kExtendedKeyBit = LPARAM(1) << 24;
constexpr int kScanShift = 16;
constexpr LPARAM kScanMask = 0xFF;

bool isDown(int virtualKey) {
    // The high bit means held down; the low bit is the toggle state and must not count.
    return (GetKeyState(virtualKey) & 0x8000) != 0;
}

// The left or right key for the generic modifier codes of key messages.
UINT resolveSide(UINT virtualKey, LPARAM lParam) {
    const bool extended = (lParam & kExtendedKeyBit) != 0;
    switch (virtualKey) {
        // Neither Shift key is marked extended, so only the scan code tells them apart: 0x2A is
        // left and 0x36 is right. The two Ctrl keys share 0x1D, as the two Alt keys share 0x38,
        // and differ in the extended flag.
        case VK_SHIFT: {
            const auto scan = static_cast<UINT>((lParam >> kScanShift) & kScanMask);
            const UINT side = MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX);
            return side != 0 ? side : virtualKey;  // the generic code still means a Shift
        }
        case VK_CONTROL:
            return extended ? VK_RCONTROL : VK_LCONTROL;
        case VK_MENU:
            return extended ? VK_RMENU : VK_LMENU;
        default:
            return virtualKey;
    }
}

}  // namespace

void sendMouse(const InputEventSink& send, const ov::PictureRect& picture, LPARAM lParam,
               uint8_t button, bool down, bool isMove) {
    // The GET_ macros read signed coordinates. A captured drag can leave the window, and LOWORD
    // would turn -20 into 65516.
    const ov::PicturePoint at =
        ov::pictureFraction(picture, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    send(isMove ? ov::moveEvent(at.x, at.y) : ov::buttonEvent(at.x, at.y, button, down));
}

void sendWheel(const InputEventSink& send, int wheelDelta, bool horizontal) {
    // Dividing as float keeps the small steps of fine wheels: a delta of 30 gives 10.0, where
    // integer division would give 0.
    const float notches = static_cast<float>(wheelDelta) / WHEEL_DELTA * ov::kWheelNotch;
    // The wire counts a scroll to the left as positive; WM_MOUSEHWHEEL counts one to the right.
    send(horizontal ? ov::wheelEvent(-notches, 0.0f) : ov::wheelEvent(0.0f, notches));
}

void sendKey(const InputEventSink& send, WPARAM virtualKey, LPARAM lParam, bool down) {
    const bool extended = (lParam & kExtendedKeyBit) != 0;
    const UINT resolved = resolveSide(static_cast<UINT>(virtualKey), lParam);
    // The extended flag is passed on as well, because both Enter keys arrive as VK_RETURN and only
    // the flag separates 36 from 76.
    const auto code = ov::wireKeyFromVirtualKey(resolved, extended);
    if (!code) {
        return;
    }
    send(ov::keyEvent(*code, down, currentModifiers()));
}

uint64_t currentModifiers() {
    uint64_t flags = 0;
    if (isDown(VK_SHIFT)) {
        flags |= ov::kModifierShift;
    }
    if (isDown(VK_CONTROL)) {
        // Ctrl travels as Command and the Windows key as Control, so Ctrl+C reaches the host as
        // Command+C.
        flags |= ov::kModifierCommand;
    }
    if (isDown(VK_MENU)) {
        flags |= ov::kModifierOption;
    }
    if (isDown(VK_LWIN) || isDown(VK_RWIN)) {
        flags |= ov::kModifierControl;
    }
    return flags;
}

bool forwardInputMessage(const InputEventSink& send, const ov::PictureRect& picture, HWND window,
                         UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEMOVE:
            sendMouse(send, picture, lParam, ov::kButtonLeft, false, true);
            return true;
        case WM_LBUTTONDOWN:
            // Capture keeps moves and the release coming to this window when a drag ends outside
            // it.
            if (window) {
                SetCapture(window);
            }
            sendMouse(send, picture, lParam, ov::kButtonLeft, true, false);
            return true;
        case WM_LBUTTONUP:
            if (window) {
                ReleaseCapture();
            }
            sendMouse(send, picture, lParam, ov::kButtonLeft, false, false);
            return true;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            sendMouse(send, picture, lParam, ov::kButtonRight, message == WM_RBUTTONDOWN, false);
            return true;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            sendMouse(send, picture, lParam, ov::kButtonMiddle, message == WM_MBUTTONDOWN, false);
            return true;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            sendWheel(send, GET_WHEEL_DELTA_WPARAM(wParam), message == WM_MOUSEHWHEEL);
            return true;
        case WM_KEYDOWN:
        // Handling the system keys here also keeps Alt+F4 from closing the viewer; it is forwarded
        // instead.
        case WM_SYSKEYDOWN:
            sendKey(send, wParam, lParam, true);  // auto-repeats are further presses
            return true;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            sendKey(send, wParam, lParam, false);
            return true;
        case WM_SYSCHAR:
            return true;
        default:
            return false;
    }
}

}  // namespace ovwin

#pragma once
// The viewer window's mouse, wheel and keyboard messages as input events: positions as
// fractions of the letterboxed picture, wheel amounts in notches of 40.0, keys as wire codes
// with the wire modifier flags. Thread: the window's (user-interface) thread.

#include <windows.h>

#include <cstdint>
#include <functional>

#include "view/letterbox.hpp"
#include "wire/packet.hpp"

namespace ovwin {

// Takes each finished event, e.g. to ov::ClientSession::sendInput (or drops it while the
// viewer has no session).
using InputEventSink = std::function<void(const ov::InputEvent& event)>;

// A move (isMove) or a button event at the message's cursor position within the picture.
void sendMouse(const InputEventSink& send, const ov::PictureRect& picture, LPARAM lParam,
               uint8_t button, bool down, bool isMove);

// A wheel event for the signed wheel delta of WM_MOUSEWHEEL or WM_MOUSEHWHEEL.
void sendWheel(const InputEventSink& send, int wheelDelta, bool horizontal);

// A key event for a key message, with the generic Shift, Ctrl and Alt resolved to their side
// and the modifiers held now (GetKeyState). Keys without a wire code send nothing.
void sendKey(const InputEventSink& send, WPARAM virtualKey, LPARAM lParam, bool down);

// The wire modifier flags of the keys GetKeyState reports as down.
uint64_t currentModifiers();

// Routes one window message through the functions above. Left-button presses capture the
// mouse to window and releases free it (when window is given). WM_SYSCHAR is swallowed so
// Alt combinations stay away from the system menu. True when the message was handled here and
// must not reach DefWindowProcW.
bool forwardInputMessage(const InputEventSink& send, const ov::PictureRect& picture, HWND window,
                         UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace ovwin

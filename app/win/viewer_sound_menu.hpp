#pragma once
// The viewer window's "Mute sound" item in its system menu (the window has no menu bar):
// checked while muted; a muted viewer asks its host for no sound.

#include <windows.h>

class ViewerCore;

namespace ovwin {

constexpr UINT kMuteSoundCommand = 0x0110;  // below 0xF000 and a multiple of 16, as Windows asks
constexpr const wchar_t* kMuteSoundText = L"Mute sound";

// Appends the item (after a separator) to window's system menu.
void addSoundMenu(HWND window);

// WM_SYSCOMMAND: true when it was the item, which then toggles the viewer's mute (viewer may
// be null: nothing to mute).
bool onSoundMenu(HWND window, WPARAM command, ViewerCore* viewer);

}  // namespace ovwin

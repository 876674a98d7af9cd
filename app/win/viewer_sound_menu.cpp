/*
 * Adds a mute item to a window's system menu and, when it is chosen, flips the viewer's mute state
 * and then the check mark.
 */
#include "app/win/viewer_sound_menu.hpp"

#include "app/viewer_core.hpp"

namespace ovwin {

void addSoundMenu(HWND window) {
    HMENU menu = GetSystemMenu(window, FALSE);
    if (menu == nullptr)
        return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_UNCHECKED, kMuteSoundCommand, kMuteSoundText);
}

bool onSoundMenu(HWND window, WPARAM command, ViewerCore* viewer) {
    // The low four bits of a system command are Windows' own.
    if ((command & 0xFFF0) != kMuteSoundCommand)
        return false;
    // Still true: the command is ours even without a viewer, and the caller must not pass it on.
    if (viewer == nullptr)
        return true;
    const bool muted = !viewer->audioMuted();
    viewer->setAudioMuted(muted);
    CheckMenuItem(GetSystemMenu(window, FALSE), kMuteSoundCommand,
                  MF_BYCOMMAND | (muted ? MF_CHECKED : MF_UNCHECKED));
    return true;
}

}  // namespace ovwin

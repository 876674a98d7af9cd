#pragma once
// The viewer window's choice of the host's displays: entries in the window's system menu
// ("Display 1: NAME (1920 × 1080)", the one shown checked) and the keys Ctrl+Alt+Shift+Right
// and Left, which step to the next and the previous display.
//
// Threads: the window's.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovwin {

// System-menu command IDs: below 0xF000 (the system's own), in steps of 16 (the system uses
// the low four bits of WM_SYSCOMMAND's wParam).
constexpr UINT kDisplayMenuFirstId = 0x1000;
constexpr UINT kDisplayMenuIdStep = 0x10;
constexpr UINT kDisplayMenuSeparatorId = 0x0FF0;

// Replaces the display entries of the window's system menu with labels (none: no entries and
// no separator), current checked.
void showDisplayMenu(HWND window, const std::vector<std::string>& labels,
                     std::optional<uint32_t> current);

// The entry a WM_SYSCOMMAND picked, as an index into the labels last shown; none for the
// system's own commands.
std::optional<size_t> displayMenuChoice(WPARAM command);

// +1 for Ctrl+Alt+Shift+Right, -1 for Ctrl+Alt+Shift+Left (a key message, down or up, of the
// arrow, with the three held as the keyboard state says), 0 for any other key. The window
// steps on the down and keeps both from the host.
int displayStepKey(UINT message, WPARAM key);

}  // namespace ovwin

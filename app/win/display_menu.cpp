/*
 * Keeps the display entries at the end of a window's system menu and turns input back into display
 * choices. showDisplayMenu encodes a label's index in its command ID and displayMenuChoice undoes
 * that arithmetic, so both depend on the same ID constants. displayStepKey needs only the key
 * message and the keyboard state.
 */
#include "app/win/display_menu.hpp"

#include "base/win/wide_text.hpp"
#include "wire/packet.hpp"

namespace ovwin {

namespace {

bool held(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

bool isDisplayEntry(UINT id) {
    return id == kDisplayMenuSeparatorId ||
           (id >= kDisplayMenuFirstId &&
            id < kDisplayMenuFirstId + ov::kMaxDisplays * kDisplayMenuIdStep);
}

}  // namespace

void showDisplayMenu(HWND window, const std::vector<std::string>& labels,
                     std::optional<uint32_t> current) {
    HMENU menu = GetSystemMenu(window, FALSE);
    if (!menu)
        return;
    // Backwards, because each deletion by position moves the later items down.
    for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
        if (isDisplayEntry(GetMenuItemID(menu, i)))
            DeleteMenu(menu, UINT(i), MF_BYPOSITION);
    }
    if (labels.empty())
        return;
    AppendMenuW(menu, MF_SEPARATOR, kDisplayMenuSeparatorId, nullptr);
    for (size_t i = 0; i < labels.size() && i < ov::kMaxDisplays; ++i) {
        // An empty current equals no index, so nothing is checked then.
        const UINT flags = MF_STRING | (current == i ? MF_CHECKED : MF_UNCHECKED);
        AppendMenuW(menu, flags, kDisplayMenuFirstId + UINT(i) * kDisplayMenuIdStep,
                    toWide(labels[i]).c_str());
    }
}

std::optional<size_t> displayMenuChoice(WPARAM command) {
    // Index 2 has the ID 0x1000 + 2 * 0x10 = 0x1020; a command of 0x1023 is masked to 0x1020 and
    // gives 2 again.
    const UINT id = UINT(command & 0xFFF0);
    if (id < kDisplayMenuFirstId ||
        id >= kDisplayMenuFirstId + ov::kMaxDisplays * kDisplayMenuIdStep)
        return std::nullopt;
    return size_t((id - kDisplayMenuFirstId) / kDisplayMenuIdStep);
}

int displayStepKey(UINT message, WPARAM key) {
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN && message != WM_KEYUP &&
        message != WM_SYSKEYUP)
        return 0;
    if (key != VK_RIGHT && key != VK_LEFT)
        return 0;
    if (!held(VK_CONTROL) || !held(VK_MENU) || !held(VK_SHIFT))
        return 0;
    return key == VK_RIGHT ? +1 : -1;
}

}  // namespace ovwin

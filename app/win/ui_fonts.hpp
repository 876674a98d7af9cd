#pragma once
// The three fonts of the windows, all "Segoe UI": normal 10 pt (labels, buttons, fields, the
// banner, the viewer's status), heading 11 pt semibold, big 22 pt semibold (host ID, PIN).
// Created once for the main window's DPI and shared by every window; user-interface thread.

#include <windows.h>

#include "view/win/window_layout.hpp"

namespace ovwin {

class UiFonts {
  public:
    UiFonts() = default;
    ~UiFonts();
    UiFonts(const UiFonts&) = delete;
    UiFonts& operator=(const UiFonts&) = delete;

    // Makes (or remakes) the fonts for dpi; the previous ones are deleted, so every control
    // that used them must be given the new ones before it paints again.
    void create(int dpi);
    // Null before create.
    HFONT get(ov::FontRole role) const;
    HFONT normal() const { return normal_; }

  private:
    void release();

    HFONT normal_ = nullptr;
    HFONT heading_ = nullptr;
    HFONT big_ = nullptr;
};

// The DPI of a window (GetDpiForWindow), or 96 without a window.
int windowDpi(HWND window);

}  // namespace ovwin

/*
 * Copies one display from the screen DC into a DIB section with GDI and turns each changed picture
 * into an NV12 frame with the pointer drawn in. Opening picks the display, its output size and the
 * bitmap; acquire then blits, compares with the previous read and converts only when the picture
 * or the pointer changed. A display change is noted as a pending reopen by displays or
 * selectDisplay and carried out by the next acquire, so the bitmap and the output size are
 * replaced there alone.
 */
#include "media/win/gdi_capture.hpp"

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "media/display_choice.hpp"
#include "media/output_size.hpp"
#include "media/pointer_arrow.hpp"
#include "media/read_pacer.hpp"
#include "media/win/display_outputs.hpp"

namespace ovwin {

namespace {

// CAPTUREBLT takes layered (translucent, topmost) windows too, as the user sees them.
constexpr DWORD kCopyMode = SRCCOPY | CAPTUREBLT;

}  // namespace

struct GdiCapture::Impl {
    int32_t maxWidth = 0;
    uint32_t current = 0;
    bool chosen = false;  // a display was selected; otherwise the default one is followed
    ov::DisplayArea area;
    bool reopen = false;  // the captured display moved, changed size or another was chosen
    bool keyframeWish = false;
    ov::FrameSize out;

    HDC screen = nullptr;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    uint8_t* pixels = nullptr;  // the DIB section's bits, top-down, 4 bytes a pixel
    ov::Bytes last;             // the previous read, to tell whether anything changed
    bool haveImage = false;
    bool pointerShown = false;
    POINT pointer{};

    ov::ReadPacer pacer;
    ov::BgraToNv12 converter;

    // Rows of 32-bit pixels are already DWORD aligned, so a DIB row has no padding: 1366 pixels
    // take exactly 5464 bytes.
    size_t pitch() const { return size_t(area.width) * 4; }
    size_t imageBytes() const { return pitch() * size_t(area.height); }

    // The bitmap must leave the memory DC before it is deleted, as GDI does not delete a bitmap
    // still selected into a DC.
    void releaseBitmap() {
        if (memory && previousBitmap)
            SelectObject(memory, previousBitmap);
        previousBitmap = nullptr;
        if (bitmap)
            DeleteObject(bitmap);
        bitmap = nullptr;
        pixels = nullptr;
        haveImage = false;
    }

    void release() {
        releaseBitmap();
        if (memory)
            DeleteDC(memory);
        memory = nullptr;
        if (screen)
            ReleaseDC(nullptr, screen);
        screen = nullptr;
    }

    // The display to copy now: the chosen one while it exists, else the default.
    std::pair<uint32_t, ov::DisplayArea> target(const ov::DisplayAreas& displays) const {
        // Needs a non-empty list. With display 2 chosen and two attached, 2 < 2 fails and the
        // default display is taken.
        const uint32_t index =
            chosen && current < displays.size() ? current : ov::defaultDisplay(displays);
        return {index, displays[index]};
    }

    // Serves both the first opening and each reopen: the DCs are kept once made, while the bitmap
    // is rebuilt for the new area. With no display attached it throws before changing anything, so
    // a pending reopen stays pending.
    void open() {
        const ov::DisplayAreas displays = attachedDisplays(listDisplayOutputs());
        if (displays.empty())
            throw std::runtime_error("no display attached");
        std::tie(current, area) = target(displays);
        reopen = false;
        out = ov::outputSize(area.width, area.height, maxWidth);
        releaseBitmap();
        if (!screen && !(screen = GetDC(nullptr)))
            throw std::runtime_error("GetDC failed");
        if (!memory && !(memory = CreateCompatibleDC(screen)))
            throw std::runtime_error("CreateCompatibleDC failed");
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = area.width;
        info.bmiHeader.biHeight = -area.height;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap || !bits)
            throw std::runtime_error("CreateDIBSection failed");
        pixels = static_cast<uint8_t*>(bits);
        previousBitmap = SelectObject(memory, bitmap);
        last.assign(imageBytes(), 0);
        pacer.reset();
    }
};

GdiCapture::GdiCapture(int32_t maxWidth, std::optional<uint32_t> display)
    : impl_(std::make_unique<Impl>()) {
    impl_->maxWidth = maxWidth;
    if (display) {
        impl_->chosen = true;
        impl_->current = *display;
    }
    // The destructor does not run when a constructor throws, so the GDI handles opened so far are
    // released here.
    try {
        impl_->open();
    } catch (...) {
        impl_->release();
        throw;
    }
}

GdiCapture::~GdiCapture() {
    impl_->release();
}

int32_t GdiCapture::width() const {
    return impl_->out.width;
}

int32_t GdiCapture::height() const {
    return impl_->out.height;
}

bool GdiCapture::takeKeyframeWish() {
    return std::exchange(impl_->keyframeWish, false);
}

// Also notices a display that moved, changed size or went away, which acquire does not check for
// itself.
ov::DisplayAreas GdiCapture::displays() {
    Impl& s = *impl_;
    ov::DisplayAreas displays = attachedDisplays(listDisplayOutputs());
    if (!displays.empty()) {
        const auto [index, area] = s.target(displays);
        if (index != s.current || area != s.area)
            s.reopen = true;
    }
    return displays;
}

uint32_t GdiCapture::currentDisplay() const {
    return impl_->current;
}

// Choosing the display already shown pins it without a reopen.
bool GdiCapture::selectDisplay(uint32_t index) {
    Impl& s = *impl_;
    const ov::DisplayAreas displays = attachedDisplays(listDisplayOutputs());
    if (!ov::validDisplayChoice(index, displays.size()))
        return false;
    s.chosen = true;
    if (index != s.current || displays[index] != s.area) {
        s.current = index;
        s.reopen = true;
    }
    return true;
}

// Borrows the DIB's memory: the next blit overwrites it and a reopen frees it.
ov::BgraImage GdiCapture::lastImage() const {
    const Impl& s = *impl_;
    return {s.pixels, s.area.width, s.area.height, s.pitch()};
}

bool GdiCapture::acquire(int timeoutMs, ov::RawFrame& frame) {
    Impl& s = *impl_;
    // A reopen yields no frame, only the new size and a keyframe wish; the picture comes from a
    // later call.
    if (s.reopen) {
        s.open();
        s.keyframeWish = true;
        return false;
    }
    if (!s.pacer.wait(timeoutMs))
        return false;
    // Fails while the input desktop is one this process cannot read (the secure desktop).
    if (!BitBlt(s.memory, 0, 0, s.area.width, s.area.height, s.screen, s.area.x, s.area.y,
                kCopyMode))
        return false;
    // GDI may batch calls, so the blit must be finished before the bits are read directly.
    GdiFlush();

    CURSORINFO cursor{};
    cursor.cbSize = sizeof cursor;
    const bool shown = GetCursorInfo(&cursor) && (cursor.flags & CURSOR_SHOWING);
    const POINT at = shown ? cursor.ptScreenPos : POINT{};
    const bool pointerMoved =
        shown != s.pointerShown || (shown && (at.x != s.pointer.x || at.y != s.pointer.y));
    // haveImage makes the first read count as changed even if the screen is all black, like the
    // zeroed buffer.
    const bool imageChanged =
        !s.haveImage || std::memcmp(s.last.data(), s.pixels, s.imageBytes()) != 0;
    if (!imageChanged && !pointerMoved)
        return false;
    if (imageChanged)
        std::memcpy(s.last.data(), s.pixels, s.imageBytes());
    s.haveImage = true;
    s.pointerShown = shown;
    s.pointer = at;

    s.converter.convert(lastImage(), s.out.width, s.out.height, frame);
    // From desktop to display coordinates: on a display starting at x 1920, a pointer at 2000
    // lands at 80, while one at 100 gives -1820 and is not drawn.
    const int64_t x = int64_t(at.x) - s.area.x;
    const int64_t y = int64_t(at.y) - s.area.y;
    if (shown && x >= 0 && y >= 0 && x < s.area.width && y < s.area.height)
        ov::drawPointer(frame, x, y, s.area.width, s.area.height);
    return true;
}

}  // namespace ovwin

/*
 * Shows a remote picture in an SDL window and turns what the user does there into input for a
 * ViewerCore. Control runs through pump, which drains SDL's queue, acts on window, shortcut and
 * drop events itself and passes the rest to forward. A new picture is announced by notifyPicture
 * as an event without data; pump then asks the viewer to present, which hands the picture to
 * paint. paint records where the picture lies in pictureRect_, and forward maps mouse positions
 * through it, so input follows the last painted layout.
 */
#include "app/linux/sdl_viewer_window.hpp"

#include <stdexcept>
#include <utility>

#include "input/input_event.hpp"
#include "input/linux/sdl_keys.hpp"

namespace {

std::runtime_error sdlError(const std::string& step) {
    return std::runtime_error(step + " failed: " + SDL_GetError());
}

// SDL's buttons as the wire's; the viewer sends no extra buttons.
bool wireButton(uint8_t sdlButton, uint8_t& button) {
    // button is written only when the result is true, so a caller must check that before using it.
    switch (sdlButton) {
        case SDL_BUTTON_LEFT:
            button = ov::kButtonLeft;
            return true;
        case SDL_BUTTON_RIGHT:
            button = ov::kButtonRight;
            return true;
        case SDL_BUTTON_MIDDLE:
            button = ov::kButtonMiddle;
            return true;
        default:
            return false;
    }
}

}  // namespace

SdlViewerWindow::SdlViewerWindow(const std::string& title) {
    // Signals stay with the program, which stops in order on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Smooth scaling when the picture is drawn smaller or larger than itself.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw sdlError("SDL_Init");
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               kViewerWindowWidth, kViewerWindowHeight, SDL_WINDOW_RESIZABLE);
    // A constructor that throws gets no destructor call, so each failure path undoes by hand the
    // steps that had succeeded.
    if (window_ == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw sdlError("SDL_CreateWindow");
    }
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) {
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw sdlError("SDL_CreateRenderer");
    }
    // An event type of the window's own lets pump tell notifyPicture's wake-ups from SDL's events.
    pictureEvent_ = SDL_RegisterEvents(1);
    SDL_RaiseWindow(window_);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
}

SdlViewerWindow::~SdlViewerWindow() {
    // Reverse order of creation: the texture belongs to the renderer, and the renderer to the
    // window.
    if (texture_ != nullptr)
        SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Only wakes pump and carries no picture. SDL_PushEvent may be called from any thread, so the
// drawing itself stays with pump's caller.
void SdlViewerWindow::notifyPicture() const {
    SDL_Event event;
    SDL_zero(event);
    event.type = pictureEvent_;
    SDL_PushEvent(&event);
}

void SdlViewerWindow::setTitle(const std::string& title) {
    SDL_SetWindowTitle(window_, title.c_str());
}

// Gives +1 for Ctrl+Alt+Shift+Right, -1 for the same with Left and 0 for anything else. Releases
// count too, so that pump can keep them from the host as well as the presses.
int SdlViewerWindow::displayStep(const SDL_Event& event) {
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)
        return 0;
    const Uint16 mod = event.key.keysym.mod;
    // Each mask covers the left and right key, so either one satisfies its test; a single test
    // against all three masks together would accept just one modifier.
    if (!(mod & KMOD_CTRL) || !(mod & KMOD_ALT) || !(mod & KMOD_SHIFT))
        return 0;
    if (event.key.keysym.sym == SDLK_RIGHT)
        return +1;
    if (event.key.keysym.sym == SDLK_LEFT)
        return -1;
    return 0;
}

void SdlViewerWindow::onDrop(std::function<void(const std::string& path)> handler) {
    dropHandler_ = std::move(handler);
}

void SdlViewerWindow::dropped(const SDL_DropEvent& drop) {
    if (drop.file == nullptr)
        return;
    // The path is copied before SDL's string is freed, and the free comes before the handler, so
    // nothing leaks if no handler is set or the handler throws.
    const std::string path = drop.file;
    SDL_free(drop.file);  // the event's owner frees it
    if (dropHandler_)
        dropHandler_(path);
}

// Waits up to waitMs for a first event, then empties the queue without waiting. False means the
// user closed the window or SDL asked to quit; a timeout is true.
bool SdlViewerWindow::pump(int waitMs, ViewerCore& viewer) {
    SDL_Event event;
    bool repaint = false;
    if (!SDL_WaitEventTimeout(&event, waitMs))
        return true;
    do {
        if (event.type == SDL_QUIT)
            return false;
        if (event.type == pictureEvent_) {
            // Only noted here: three picture events in one drain lead to a single present after
            // the loop.
            repaint = true;
        } else if (event.type == SDL_WINDOWEVENT) {
            // focused_ limits this to the first showing, so a window shown again does not take the
            // keyboard from another program.
            if (event.window.event == SDL_WINDOWEVENT_SHOWN && !focused_) {
                // A new viewer takes the keyboard, as a newly opened window would.
                SDL_SetWindowInputFocus(window_);
                focused_ = true;
            }
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                repaint = true;
            else if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                return false;
        } else if (const int step = displayStep(event); step != 0) {
            // The viewer's own keys: the host never sees the arrow of the chord.
            if (event.type == SDL_KEYDOWN && event.key.repeat == 0)
                viewer.stepDisplay(step);
        } else if (event.type == SDL_DROPFILE) {
            dropped(event.drop);
        } else {
            forward(event, viewer);
        }
    } while (SDL_PollEvent(&event));
    if (repaint)
        viewer.present([this](const ov::Picture& picture, bool first) { paint(picture, first); });
    return true;
}

void SdlViewerWindow::fitTo(const ov::Picture& picture) {
    const int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect work;
    // Without usable bounds the window keeps its present size and place.
    if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &work) != 0)
        return;
    const ClientSize size = firstPictureClientSize(picture.width, picture.height, work.w, work.h);
    SDL_SetWindowSize(window_, size.width, size.height);
    SDL_SetWindowPosition(window_, work.x + kFittedWindowOffset, work.y + kFittedWindowOffset);
}

void SdlViewerWindow::paint(const ov::Picture& picture, bool first) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (picture.width > 0 && picture.height > 0) {
        // Fitting comes before the output size is read below, so that the letterbox is worked out
        // for the resized window.
        if (first)
            fitTo(picture);
        // A texture's size is fixed, so it is kept while pictures stay the same size and replaced
        // when they change. After a failed creation it is null, and the next paint tries again.
        if (texture_ == nullptr || textureWidth_ != picture.width ||
            textureHeight_ != picture.height) {
            if (texture_ != nullptr)
                SDL_DestroyTexture(texture_);
            // BGRA bytes in memory are ARGB8888 words on a little-endian machine.
            texture_ =
                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  picture.width, picture.height);
            textureWidth_ = picture.width;
            textureHeight_ = picture.height;
        }
        int outputWidth = 0, outputHeight = 0;
        SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight);
        pictureRect_ = ov::letterboxRect(outputWidth, outputHeight, picture.width, picture.height);
        if (texture_ != nullptr) {
            // The pitch is the bytes in one row without padding: 1280 pixels of four bytes make
            // 5120.
            SDL_UpdateTexture(texture_, nullptr, picture.pixels.data(),
                              picture.width * int(ov::kBgraBytesPerPixel));
            const SDL_Rect to{pictureRect_.left, pictureRect_.top, pictureRect_.width,
                              pictureRect_.height};
            SDL_RenderCopy(renderer_, texture_, nullptr, &to);
        }
    }
    SDL_RenderPresent(renderer_);
}

void SdlViewerWindow::forward(const SDL_Event& event, ViewerCore& viewer) const {
    switch (event.type) {
        case SDL_MOUSEMOTION: {
            const ov::PicturePoint p =
                ov::pictureFraction(pictureRect_, event.motion.x, event.motion.y);
            viewer.sendInput(ov::moveEvent(p.x, p.y));
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            uint8_t button = 0;
            // Press and release of an unmapped button are both dropped, so the host gets neither
            // half.
            if (!wireButton(event.button.button, button))
                break;
            const ov::PicturePoint p =
                ov::pictureFraction(pictureRect_, event.button.x, event.button.y);
            viewer.sendInput(ov::buttonEvent(p.x, p.y, button, event.type == SDL_MOUSEBUTTONDOWN));
            break;
        }
        case SDL_MOUSEWHEEL: {
            // One notch to the right (x = 1) is sent as -kWheelNotch and one away from the user (y
            // = 1) as +kWheelNotch; a flipped wheel has both signs turned first.
            float dx = float(event.wheel.x);
            float dy = float(event.wheel.y);
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dx = -dx;
                dy = -dy;
            }
            // SDL: positive y away from the user, positive x to the right; the wire's
            // horizontal amount is positive to the left.
            viewer.sendInput(ov::wheelEvent(-dx * ov::kWheelNotch, dy * ov::kWheelNotch));
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The scancode names the key's physical place, so the local keyboard layout does not
            // change what is sent. Repeats of a held key pass through as further presses.
            const std::optional<uint16_t> code =
                ov::wireKeyFromSdlScancode(uint32_t(event.key.keysym.scancode));
            if (!code)
                break;
            viewer.sendInput(ov::keyEvent(*code, event.type == SDL_KEYDOWN,
                                          ov::wireModifiersFromSdlKeymod(SDL_GetModState())));
            break;
        }
        default:
            break;
    }
}

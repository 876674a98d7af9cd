#pragma once
// The Linux viewer's window (SDL2): the host's picture letterboxed and scaled to the window,
// fitted once to the first picture, and the window's mouse, wheel and keyboard forwarded as
// input events, keys by their SDL scancodes.
// Thread: the thread that created it (the program's main thread), except notifyPicture.

#include <SDL.h>

#include <functional>
#include <string>

#include "app/viewer_core.hpp"
#include "view/letterbox.hpp"

// Outer size of a new window, before the first picture.
inline constexpr int kViewerWindowWidth = 1280;
inline constexpr int kViewerWindowHeight = 760;
inline constexpr int kFittedWindowOffset = 20;  // from the work area's corner

class SdlViewerWindow {
  public:
    // Throws std::runtime_error when SDL has no video or cannot make the window.
    explicit SdlViewerWindow(const std::string& title);
    ~SdlViewerWindow();
    SdlViewerWindow(const SdlViewerWindow&) = delete;
    SdlViewerWindow& operator=(const SdlViewerWindow&) = delete;

    // Any thread: a new picture awaits painting (wakes pump).
    void notifyPicture() const;

    // Handles the window's events for up to waitMs: paints new pictures through the viewer
    // and forwards input to it. False once the window was closed.
    bool pump(int waitMs, ViewerCore& viewer);

    void setTitle(const std::string& title);
    // Files dropped on the window (SDL_DROPFILE), each path as SDL gives it, from pump.
    void onDrop(std::function<void(const std::string& path)> handler);

  private:
    void paint(const ov::Picture& picture, bool first);
    void fitTo(const ov::Picture& picture);
    void dropped(const SDL_DropEvent& drop);
    void forward(const SDL_Event& event, ViewerCore& viewer) const;
    // +1 for Ctrl+Alt+Shift+Right, -1 for Ctrl+Alt+Shift+Left (down or up), else 0: the keys
    // that step through the host's displays.
    static int displayStep(const SDL_Event& event);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    ov::PictureRect pictureRect_;  // where the last picture was drawn, for the pointer
    uint32_t pictureEvent_ = 0;
    bool focused_ = false;  // the keyboard focus was taken once
    std::function<void(const std::string& path)> dropHandler_;
};

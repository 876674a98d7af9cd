// Files dropped on the SDL viewer window: pump hands each path to the drop handler, once,
// and frees what SDL allocated for it (the sanitizer builds see a leak otherwise).

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/linux/sdl_viewer_window.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void pushDrop(Uint32 type, const char* path) {
    SDL_Event event{};
    event.type = type;
    event.drop.file = path ? SDL_strdup(path) : nullptr;
    event.drop.windowID = 0;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

TEST(SdlViewerWindowDrop, EachDroppedFileReachesTheHandler) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "DISPLAY is not set: no X server for the window";
    std::unique_ptr<SdlViewerWindow> made;
    {
#if defined(__SANITIZE_ADDRESS__)
        // SDL's video start-up (X11, D-Bus) keeps blocks to the end of the process.
        __lsan::ScopedDisabler systemLibraries;
#endif
        made = std::make_unique<SdlViewerWindow>("drop test");
    }
    SdlViewerWindow& window = *made;
    std::vector<std::string> dropped;
    window.onDrop([&](const std::string& path) { dropped.push_back(path); });
    ViewerCore::Config config;
    config.target = "127.0.0.1:9";
    ViewerCore viewer(config, {}, {});  // never started: nothing is sent

    pushDrop(SDL_DROPBEGIN, nullptr);
    pushDrop(SDL_DROPFILE, "/home/u/r\xC3\xA9sum\xC3\xA9.pdf");
    pushDrop(SDL_DROPFILE, "/home/u/notes.txt");
    pushDrop(SDL_DROPCOMPLETE, nullptr);
    for (int i = 0; i < 20 && dropped.size() < 2; ++i)
        ASSERT_TRUE(window.pump(10, viewer));
    EXPECT_EQ(dropped,
              (std::vector<std::string>{"/home/u/r\xC3\xA9sum\xC3\xA9.pdf", "/home/u/notes.txt"}));
    EXPECT_EQ(viewer.files().startedCount(), 0u);
}

}  // namespace

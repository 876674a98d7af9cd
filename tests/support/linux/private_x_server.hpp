#pragma once
// A private Xvfb for one test: a display number of its own (Xvfb picks a free one with
// -displayfd), so a test may change the screen (its size, its XRandR monitors) without
// touching the display that other tests share. Stopped and reaped on destruction.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ovtest {

inline constexpr const char* kXvfbPath = "/usr/bin/Xvfb";

class PrivateXServer {
  public:
    // geometry as for Xvfb's -screen: "1280x480x24".
    explicit PrivateXServer(const std::string& geometry) {
        if (!std::filesystem::exists(kXvfbPath))
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {kXvfbPath,   "-displayfd",    fd,          "-screen",
                                         "0",         geometry,        "-nolisten", "tcp",
                                         "-nolisten", "unix-abstract", "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned =
            posix_spawn(&pid_, kXvfbPath, &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (!spawned) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        // Xvfb writes the number once it listens; an end of file means it gave up.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return;
        name_ = ":" + number;
        for (int i = 0; i < 100 && !display_; ++i) {
            display_ = XOpenDisplay(name_.c_str());
            if (!display_)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivateXServer() {
        if (display_)
            XCloseDisplay(display_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Null when Xvfb is missing or did not start.
    Display* display() const { return display_; }
    // ":N", for DISPLAY= and XOpenDisplay.
    const std::string& name() const { return name_; }

    struct Fill {
        unsigned long pixel;  // 24-bit TrueColor 0xRRGGBB
        int x, y, width, height;
    };
    // Covers the whole screen with a window of its own (no window manager moves it), blue
    // where no fill says otherwise, and waits until the fills are drawn.
    void paint(const std::vector<Fill>& fills) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x0000FF;
        const int screen = DefaultScreen(display_);
        const Window w = XCreateWindow(
            display_, DefaultRootWindow(display_), 0, 0, unsigned(DisplayWidth(display_, screen)),
            unsigned(DisplayHeight(display_, screen)), 0, CopyFromParent, InputOutput,
            CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XSelectInput(display_, w, ExposureMask);
        XMapRaised(display_, w);
        for (XEvent e;;) {
            XNextEvent(display_, &e);
            if (e.type == Expose)
                break;
        }
        const GC gc = XCreateGC(display_, w, 0, nullptr);
        for (const Fill& f : fills) {
            XSetForeground(display_, gc, f.pixel);
            XFillRectangle(display_, w, gc, f.x, f.y, unsigned(f.width), unsigned(f.height));
        }
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

    // Runs a program with DISPLAY set to this server and waits for it; its exit status, or
    // -1 when it could not run. For `xrandr --setmonitor` and the like.
    int run(std::vector<std::string> args) const {
        std::vector<std::string> env = {"DISPLAY=" + name_};
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("DISPLAY=", 0) != 0)
                env.push_back(*e);
        }
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

  private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

}  // namespace ovtest

#pragma once
// A running OrvaneRemote.exe for the user-interface tests: started beside this test program
// with chosen arguments and environment, under this program as its debugger so that its
// debugger output (the "[host] " lines) can be read, and closed through its main window at
// the end. The program runs unchanged: the tests only look at and click its windows.

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovwin {

struct LaunchOptions {
    std::wstring arguments;  // after the program's name
    // Variables to set (a value) or remove (nullopt) for the program only.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;
};

class OrvaneProcess {
  public:
    explicit OrvaneProcess(const LaunchOptions& options = {});
    // Closes the main window and waits for the exit; ends the process if it hangs.
    ~OrvaneProcess();
    OrvaneProcess(const OrvaneProcess&) = delete;
    OrvaneProcess& operator=(const OrvaneProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD id() const { return id_; }
    // Waits for the window of class "OrvaneMain"; null if none appears in time.
    HWND mainWindow(DWORD timeoutMs = 30000);
    // Waits until the program waits for input (its windows have painted what they had to).
    void waitIdle();
    // WM_CLOSE to the main window; true if the process then ended by itself in time.
    bool close(DWORD timeoutMs = 15000);
    // Whether the process has ended, and its exit code then.
    std::optional<DWORD> exitCode() const;
    // The text of every OutputDebugStringA call so far, in order.
    std::vector<std::string> debugLines() const;
    // The UDP port of the program's host, from its debugger line; 0 if none came in time.
    // (The host takes another port when 9000 is in use, by another program on this machine.)
    uint16_t hostPort(DWORD timeoutMs = 30000) const;

    // OrvaneRemote.exe in this test program's folder.
    static std::wstring programPath();

  private:
    // The debugger's thread: creates the process (the system ties the debug events to the
    // creating thread) and answers its events until it ends.
    void debugLoop(std::wstring commandLine);

    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    HWND main_ = nullptr;
    std::thread debugger_;
    mutable std::mutex mutex_;  // guards lines_
    std::vector<std::string> lines_;
};

}  // namespace ovwin

#pragma once
// orvane-view: a viewer on Linux, in an SDL2 window or headless. It prints each status line
// of the session and the statistics line each second, stops after a time or on SIGINT,
// SIGTERM or the window's closing (printing the session's summary), and can leave the last
// picture as a PNG file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ViewProgramOptions {
    std::string target;
    std::string pin;
    std::string serverUrl;  // empty: LAN only
    int seconds = 0;        // 0: until stopped
    std::string snapshot;   // PNG file for the last picture; empty: none
    double lossPercent = 0;
    bool headless = false;
    bool shareClipboard = true;       // --no-clipboard (and never headless)
    std::optional<uint32_t> display;  // --display N: the index N - 1 of the host's displays
    std::vector<std::string> send;  // --send FILE, each in order, offered once connected
    bool exitAfterSend = false;     // end once every --send file was sent or failed
    bool audio = true;  // --no-audio: none asked for, no device opened
    bool help = false;
    bool version = false;
};

// The arguments after the program name; server is ORVANE_SERVER and pin ORVANE_PIN (null:
// not set). Throws ov::UsageError with a one-line message.
ViewProgramOptions parseViewProgramOptions(const std::vector<std::string>& args, const char* server,
                                           const char* pin = nullptr);

std::string viewProgramUsage();

// Runs the viewer: 0 after a normal stop, 1 after a failure (its text on standard error).
int runViewProgram(const ViewProgramOptions& options);

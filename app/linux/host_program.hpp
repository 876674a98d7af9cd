#pragma once
// orvane-host: a headless host on Linux. It streams the X display named by DISPLAY (or the
// test pattern), replays the client's input there with XTest, shares that display's
// clipboard text with the client, prints its host ID and PIN,
// then the controller's status texts, and stops in order on SIGINT or SIGTERM.

#include <cstdint>
#include <string>
#include <vector>

#include "media/bit_rate_limits.hpp"

// What the environment contributes to the defaults (null: not set).
struct HostEnvironment {
    const char* server = nullptr;          // ORVANE_SERVER
    const char* xdgConfigHome = nullptr;   // XDG_CONFIG_HOME
    const char* home = nullptr;            // HOME
    const char* pin = nullptr;             // ORVANE_PIN
    const char* xdgDownloadDir = nullptr;  // XDG_DOWNLOAD_DIR
    static HostEnvironment current();
};

struct HostProgramOptions {
    bool synthetic = false;
    std::string serverUrl;  // empty: LAN only
    uint16_t port = 9000;
    std::string pin;      // empty: a new random PIN
    std::string keyPath;  // the host identity key file
    bool keyPathDefault = true;
    bool allowControl = true;
    bool shareClipboard = true;  // --no-clipboard
    bool acceptFiles = true;     // --no-files turns it off
    // Where received files go: --receive-dir, else the user's Downloads folder (empty when
    // there is none, which refuses files).
    std::string receiveDir;
    bool shareAudio = true;  // --no-audio
    int64_t maxBitRate = ov::kDefaultMaxBitRate;  // --max-rate-mbit: the rate controller's ceiling
    bool help = false;
    bool version = false;
};

// The arguments after the program name. Throws ov::UsageError with a one-line message.
HostProgramOptions parseHostProgramOptions(const std::vector<std::string>& args,
                                           const HostEnvironment& environment);

// $XDG_CONFIG_HOME/orvane/host-identity.key, else $HOME/.config/orvane/host-identity.key;
// empty when neither is set (a fresh identity each run).
std::string defaultHostKeyPath(const HostEnvironment& environment);

std::string hostProgramUsage();

// "Host ID ABCDE-FGHJK   PIN 123456   (UDP port 9000)": the first line the host prints.
std::string hostIdentityLine(const std::string& hostId, const std::string& pin, uint16_t port);

// Runs the host until SIGINT or SIGTERM; the process's exit code.
int runHostProgram(const HostProgramOptions& options);

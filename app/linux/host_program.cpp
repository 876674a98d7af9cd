#include "app/linux/host_program.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "app/host_controller.hpp"
#include "app/linux/console.hpp"
#include "app/linux/pin_option.hpp"
#include "app/linux/program_args.hpp"
#include "app/linux/stop_signals.hpp"
#include "app/server_choice.hpp"
#include "crypto/host_id.hpp"
#include "net/linux/beast_socket.hpp"
#include "transfer/receive_folder.hpp"

namespace {

constexpr const char* kKeyFolder = "orvane";
constexpr const char* kKeyFile = "host-identity.key";
constexpr mode_t kPrivateFolder = 0700;
// glibc's default mmap threshold: fixed, so that it no longer rises when a large block is freed.
constexpr int kMmapThresholdBytes = 128 * 1024;

bool isSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// Creates every missing folder of the key file's path, owner-only.
void makeParentFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), kPrivateFolder) != 0 && errno != EEXIST)
            return;  // loading the key reports the problem
    }
}

}  // namespace

HostEnvironment HostEnvironment::current() {
    HostEnvironment e;
    e.server = std::getenv(kServerEnvironmentVariable);
    e.xdgConfigHome = std::getenv("XDG_CONFIG_HOME");
    e.home = std::getenv("HOME");
    e.pin = std::getenv(kPinEnvironmentVariable);
    e.xdgDownloadDir = std::getenv("XDG_DOWNLOAD_DIR");
    return e;
}

std::string defaultHostKeyPath(const HostEnvironment& environment) {
    std::string base;
    if (isSet(environment.xdgConfigHome))
        base = environment.xdgConfigHome;
    else if (isSet(environment.home))
        base = std::string(environment.home) + "/.config";
    else
        return {};
    return base + "/" + kKeyFolder + "/" + kKeyFile;
}

HostProgramOptions parseHostProgramOptions(const std::vector<std::string>& args,
                                           const HostEnvironment& environment) {
    HostProgramOptions o;
    o.serverUrl = serverUrlFrom(environment.server, "");
    o.keyPath = defaultHostKeyPath(environment);
    o.receiveDir = ov::downloadsFolderFrom(environment.xdgDownloadDir, environment.home);
    const ProgramArgs split = splitProgramArgs(
        args,
        {"--server", "--port", "--pin", "--pin-file", "--key", "--max-rate-mbit", "--receive-dir"},
        {"--synthetic", "--no-control", "--no-clipboard", "--no-files", "--no-audio"});
    if (!split.positional.empty())
        throw ov::UsageError("unexpected argument \"" + split.positional.front() + "\"");
    o.help = split.help;
    o.version = split.version;
    o.synthetic = hasFlag(split, "--synthetic");
    o.allowControl = !hasFlag(split, "--no-control");
    o.shareClipboard = !hasFlag(split, "--no-clipboard");
    o.acceptFiles = !hasFlag(split, "--no-files");
    o.shareAudio = !hasFlag(split, "--no-audio");
    std::string pin;
    std::string pinFile;
    for (const ov::CommandLineOption& option : split.options) {
        if (option.name == "--server") {
            o.serverUrl = option.value;
        } else if (option.name == "--port") {
            o.port = ov::parseNumber<uint16_t>(option.value, 1, 65535, "--port");
        } else if (option.name == "--pin" || option.name == "--pin-file") {
            if (option.value.empty())
                throw ov::UsageError(option.name + " needs a value");
            (option.name == "--pin" ? pin : pinFile) = option.value;
        } else if (option.name == "--key") {
            if (option.value.empty())
                throw ov::UsageError("--key needs a value");
            o.keyPath = option.value;
            o.keyPathDefault = false;
        } else if (option.name == "--receive-dir") {
            if (option.value.empty())
                throw ov::UsageError("--receive-dir needs a value");
            o.receiveDir = option.value;
        } else if (option.name == "--max-rate-mbit") {
            o.maxBitRate =
                int64_t(ov::parseNumber<int32_t>(
                    option.value, 1, int32_t(ov::kMaxBitRate / 1'000'000), "--max-rate-mbit")) *
                1'000'000;
        }
    }
    if (!o.help && !o.version)
        o.pin = choosePin(pin, pinFile, environment.pin);
    return o;
}

std::string hostProgramUsage() {
    return "Usage: orvane-host [--synthetic] [--server URL] [--port N]\n"
           "                   [--pin PIN | --pin-file FILE] [--key PATH] [--no-control]\n"
           "                   [--no-clipboard] [--max-rate-mbit R] [--no-files] [--receive-dir "
           "DIR]\n"
           "                   [--no-audio]\n"
           "\n"
           "A headless Orvane Remote host: streams the X display named by DISPLAY to the\n"
           "viewer that gives the PIN, and replays the viewer's mouse and keyboard there.\n"
           "\n"
           "  --synthetic     send a generated 1920x1080 test pattern instead of the display\n"
           "  --server URL    signaling server (ws://, wss://, http://, https://) or\n"
           "                  rendezvous server HOST[:PORT] (default: $ORVANE_SERVER, else\n"
           "                  LAN only)\n"
           "  --port N        UDP port (default 9000; any free port when it is taken)\n"
           "  --pin PIN       the six-digit PIN viewers must give (default: $ORVANE_PIN,\n"
           "                  else a new random PIN)\n"
           "  --pin-file FILE read the PIN from the first line of FILE instead, which keeps\n"
           "                  it out of the process list\n"
           "  --key PATH      host identity key file (default:\n"
           "                  $XDG_CONFIG_HOME/orvane/host-identity.key, i.e.\n"
           "                  ~/.config/orvane/host-identity.key); it fixes the host ID\n"
           "  --no-control    ignore the viewer's mouse and keyboard (and share no clipboard)\n"
           "  --no-clipboard  share no clipboard text with the viewer (default: the CLIPBOARD\n"
           "                  selection of DISPLAY, both ways)\n"
           "  --no-audio      do not send this machine's sound (the monitor of the default\n"
           "                  PulseAudio sink) to viewers that ask for it\n"
           "  --max-rate-mbit R  the highest video rate in Mbit/s, 1 to 100 (default 15);\n"
           "                  below it the rate follows what the link carries\n"
           "  --no-files      refuse the files a viewer sends (they are received while\n"
           "                  control is allowed)\n"
           "  --receive-dir DIR  where received files go (default: $XDG_DOWNLOAD_DIR, else\n"
           "                  ~/Downloads); a file never replaces one there\n"
           "  -h, --help      this text\n"
           "  -V, --version   the version and the commit it was built from\n"
           "\n"
           "Prints the host ID and the PIN on one line, then status texts; log lines go to\n"
           "standard error, prefixed \"[host] \". ORVANE_STUN names the STUN server.\n"
           "SIGINT or SIGTERM stops it.\n";
}

std::string hostIdentityLine(const std::string& hostId, const std::string& pin, uint16_t port) {
    return "Host ID " + ov::formatHostId(hostId) + "   PIN " + pin + "   (UDP port " +
           std::to_string(port) + ")";
}

int runHostProgram(const HostProgramOptions& options) {
    // Every client gets a new encoder, whose megabytes of picture buffers would otherwise
    // come from the heap once the threshold has risen, and the heap keeps what it once held:
    // the host grew by about 10 MB with each reconnection.
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    StopSignals signals;  // before any thread starts
    if (options.keyPathDefault && !options.keyPath.empty())
        makeParentFolders(options.keyPath);

    HostController::Config config;
    config.synthetic = options.synthetic;
    config.maxBitRate = options.maxBitRate;
    config.session.serverUrl = options.serverUrl;
    config.session.initialPin = options.pin;  // empty: the controller draws one
    config.session.identityKeyPath = options.keyPath;
    config.session.port = options.port;
    config.allowControl = options.allowControl;
    config.shareClipboard = options.shareClipboard;
    config.acceptFiles = options.acceptFiles;
    config.receiveFolder = options.receiveDir;
    config.shareAudio = options.shareAudio;

    HostPlatform platform = defaultHostPlatform();
    platform.connector = ov::beastConnector();
    if (!options.synthetic) {
        // A host that cannot capture would only fail once a viewer has given the PIN.
        try {
            platform.openSource(false);
        } catch (const std::exception& e) {
            const char* display = std::getenv("DISPLAY");
            printErr(std::string("orvane-host: no usable display (DISPLAY=") +
                     (display ? display : "") + "): " + e.what() + "; use --synthetic for the " +
                     "test pattern\n");
            return 1;
        }
    }
    HostNotices notices;
    notices.status = [](const std::string& text) { printOut(text); };
    notices.debugOutput = [](const std::string& text) { printErr(text); };

    std::unique_ptr<HostController> host;
    try {
        host = std::make_unique<HostController>(std::move(config), std::move(platform),
                                                std::move(notices));
    } catch (const std::exception& e) {
        printErr(std::string("orvane-host: ") + e.what() + "\n");
        return 1;
    }
    printOut(hostIdentityLine(host->identity().id, host->pin(), host->localPort()));
    host->start();

    const int signal = signals.wait(-1);
    printErr(std::string(kDebugPrefix) + "stopping (" + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
             ")\n");
    host.reset();  // pipeline, then session
    return 0;
}

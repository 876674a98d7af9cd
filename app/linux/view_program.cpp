#include "app/linux/view_program.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "app/linux/console.hpp"
#include "app/linux/pin_option.hpp"
#include "app/linux/png_file.hpp"
#include "app/linux/program_args.hpp"
#include "app/linux/sdl_viewer_window.hpp"
#include "app/linux/stop_signals.hpp"
#include "app/server_choice.hpp"
#include "app/viewer_core.hpp"
#include "media/linux/av_log_route.hpp"
#include "net/linux/beast_socket.hpp"
#include "wire/packet.hpp"

namespace {

constexpr int kMaxSeconds = 7 * 24 * 3600;
constexpr int kHeadlessWaitMs = 50;  // how often the main thread looks for a stop
constexpr int kWindowWaitMs = 10;
constexpr const char* kProgram = "orvane-view: ";

// What the session's and the decode thread's notices leave for the main thread.
class Outcome {
  public:
    void fail(const std::string& reason) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_)
            failure_ = reason;
    }
    std::optional<std::string> failure() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }
    void setTitleText(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        titleText_ = text;
        titleChanged_ = true;
    }
    // The new title text, once per change.
    std::optional<std::string> takeTitleText() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!titleChanged_)
            return std::nullopt;
        titleChanged_ = false;
        return titleText_;
    }

    void setLastLine(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastLine_ = line;
    }
    void setConnected() {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
    }
    bool connected() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }
    void setReconnecting(bool active) {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnecting_ = active;
    }
    // Why a viewer that stopped without a failure of the session still did not show the
    // host: it never connected, or it lost the connection and had not regained it.
    std::optional<std::string> unfinished(const std::string& target) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string last = lastLine_.empty() ? "" : " (last status: " + lastLine_ + ")";
        if (!connected_)
            return "Not connected to " + target + last;
        if (reconnecting_)
            return "Connection lost and not regained" + last;
        return std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::string lastLine_;
    bool connected_ = false;
    bool reconnecting_ = false;
    std::string titleText_;
    bool titleChanged_ = false;
};

double parsePercent(const std::string& text, const std::string& what) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !(value >= 0.0 && value <= 100.0))
        throw ov::UsageError(what + " must be a percentage from 0 to 100, not \"" + text + "\"");
    return value;
}

}  // namespace

ViewProgramOptions parseViewProgramOptions(const std::vector<std::string>& args, const char* server,
                                           const char* pin) {
    ViewProgramOptions o;
    o.serverUrl = serverUrlFrom(server, "");
    const ProgramArgs split =
        splitProgramArgs(args,
                         {"--pin", "--pin-file", "--server", "--seconds", "--snapshot", "--loss",
                          "--display", "--send"},
                         {"--headless", "--exit-after-send", "--no-clipboard", "--no-audio"});
    o.help = split.help;
    o.version = split.version;
    if (o.help || o.version)
        return o;
    o.headless = hasFlag(split, "--headless");
    o.shareClipboard = !hasFlag(split, "--no-clipboard");
    o.exitAfterSend = hasFlag(split, "--exit-after-send");
    o.audio = !hasFlag(split, "--no-audio");
    std::string pinOption;
    std::string pinFile;
    for (const ov::CommandLineOption& option : split.options) {
        if (option.name == "--pin") {
            pinOption = option.value;
        } else if (option.name == "--pin-file") {
            if (option.value.empty())
                throw ov::UsageError("--pin-file needs a value");
            pinFile = option.value;
        } else if (option.name == "--server") {
            o.serverUrl = option.value;
        } else if (option.name == "--seconds") {
            o.seconds = ov::parseNumber<int>(option.value, 1, kMaxSeconds, "--seconds");
        } else if (option.name == "--snapshot") {
            if (option.value.empty())
                throw ov::UsageError("--snapshot needs a value");
            o.snapshot = option.value;
        } else if (option.name == "--loss") {
            o.lossPercent = parsePercent(option.value, "--loss");
        } else if (option.name == "--display") {
            o.display = ov::parseNumber<uint32_t>(option.value, 1, uint32_t(ov::kMaxDisplays),
                                                  "--display") -
                        1;
        } else if (option.name == "--send") {
            if (option.value.empty())
                throw ov::UsageError("--send needs a file");
            o.send.push_back(option.value);
        }
    }
    if (split.positional.size() != 1)
        throw ov::UsageError(split.positional.empty()
                                 ? "which host? give a host ID or an address"
                                 : "give one host, not " + std::to_string(split.positional.size()));
    if (o.exitAfterSend && o.send.empty())
        throw ov::UsageError("--exit-after-send needs a file to --send");
    o.target = split.positional.front();
    o.pin = choosePin(pinOption, pinFile, pin);
    if (o.pin.empty())
        throw ov::UsageError("--pin is required (or --pin-file, or ORVANE_PIN)");
    return o;
}

std::string viewProgramUsage() {
    return "Usage: orvane-view TARGET (--pin PIN | --pin-file FILE) [--server URL] [--seconds N]\n"
           "                   [--snapshot FILE.png] [--loss PCT] [--display N] [--headless]\n"
           "                   [--no-clipboard]\n"
           "                   [--send FILE]... [--exit-after-send] [--no-audio]\n"
           "\n"
           "Connects to an Orvane Remote host and shows its screen in a window, forwarding\n"
           "mouse and keyboard, or with --headless decodes without a window.\n"
           "\n"
           "  TARGET              host ID (ABCDE-FGHJK) or address[:port] (default port 9000)\n"
           "  --pin PIN           the six-digit PIN the host shows (default: $ORVANE_PIN)\n"
           "  --pin-file FILE     read the PIN from the first line of FILE instead, which\n"
           "                      keeps it out of the process list\n"
           "  --server URL        signaling server (ws://, wss://, http://, https://) or\n"
           "                      rendezvous server HOST[:PORT] for a host ID (default:\n"
           "                      $ORVANE_SERVER, else LAN only)\n"
           "  --seconds N         stop after N seconds\n"
           "  --snapshot FILE     write the last picture as PNG when stopping\n"
           "  --loss PCT          drop PCT percent of the host's datagrams (a loss test)\n"
           "  --display N         show the host's display N (1 to 16, as it lists them)\n"
           "                      once it lists them; Ctrl+Alt+Shift+Right and Left in the\n"
           "                      window step to the next and the previous one\n"
           "  --headless          no window (and no clipboard)\n"
           "  --no-clipboard      share no clipboard text with the host (default: both ways,\n"
           "                      what is copied here going out while the window is active)\n"
           "  --send FILE         send FILE to the host once connected (repeat for more;\n"
           "                      files dropped on the window are sent too)\n"
           "  --exit-after-send   stop once every file was sent or failed\n"
           "  --no-audio          no sound: the host is not asked for any and no output\n"
           "                      device is opened (SDL's; SDL_AUDIODRIVER chooses which)\n"
           "  -h, --help          this text\n"
           "  -V, --version       the version and the commit it was built from\n"
           "\n"
           "Prints the session's status lines and a statistics line each second; on a\n"
           "normal stop (the time is up, SIGINT, SIGTERM, the window closed) the summary, and\n"
           "exits 0. A failure prints its text on standard error and exits 1; so does a stop\n"
           "before the host was ever reached, or while a lost connection is not regained,\n"
           "or when a file could not be sent.\n";
}

int runViewProgram(const ViewProgramOptions& options) {
    StopSignals signals;  // before any thread starts
    Outcome outcome;
    // The decoder's complaints about broken frames, a few a second rather than thousands.
    ov::routeAvLog([](const std::string& line) { printErr(kProgram + line + "\n"); });

    std::unique_ptr<SdlViewerWindow> window;
    if (!options.headless) {
        try {
            window = std::make_unique<SdlViewerWindow>(viewerTitle(options.target, ""));
        } catch (const std::exception& e) {
            printErr(kProgram + std::string(e.what()) + " (no display? try --headless)\n");
            return 1;
        }
    }

    ViewerCore::Config config;
    config.target = options.target;
    config.pin = options.pin;
    config.serverUrl = options.serverUrl;
    config.simulatedLossPercent = options.lossPercent;
    // Headless, nobody copies or pastes.
    config.shareClipboard = options.shareClipboard && !options.headless;
    config.display = options.display;
    config.audio = options.audio;

    std::unique_ptr<ViewerCore> viewer;
    ViewerNotices notices;
    notices.log = [&outcome](const std::string& line) {
        printOut(line);
        outcome.setTitleText(line);
        outcome.setLastLine(line);
    };
    notices.connected = [&outcome](const std::string&) { outcome.setConnected(); };
    notices.reconnecting = [&outcome](bool active) { outcome.setReconnecting(active); };
    notices.stats = [&outcome](const std::string& line) {
        printOut(line);
        outcome.setTitleText(line);
    };
    notices.failed = [&outcome](const std::string& reason) { outcome.fail(reason); };
    notices.note = [](const std::string& line) { printOut(line); };
    notices.pictureSize = [](int32_t width, int32_t height) {
        printOut("Picture: " + std::to_string(width) + " \u00D7 " + std::to_string(height));
    };
    notices.fileProgress = [](const std::string& text) { printOut(text); };
    notices.fileFailed = [](const std::string& text) { printOut(text); };
    if (window) {
        notices.pictureReady = [w = window.get()] { w->notifyPicture(); };
    } else {
        // Headless: a picture counts as shown as soon as it is decoded.
        notices.pictureReady = [&viewer] { viewer->present([](const ov::Picture&, bool) {}); };
    }
    ViewerPlatform platform = defaultViewerPlatform();
    platform.connector = ov::beastConnector();
    viewer =
        std::make_unique<ViewerCore>(std::move(config), std::move(notices), std::move(platform));
    viewer->start();
    if (window)
        window->onDrop([&viewer](const std::string& path) { viewer->sendFile(path); });

    bool filesOffered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    for (;;) {
        if (outcome.failure())
            break;
        if (options.seconds > 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        if (!filesOffered && outcome.connected()) {
            filesOffered = true;
            for (const std::string& file : options.send)
                viewer->sendFile(file);
        }
        if (options.exitAfterSend && filesOffered && viewer->files().pending() == 0)
            break;
        if (window) {
            if (signals.wait(0) != 0)
                break;
            if (std::optional<std::string> text = outcome.takeTitleText())
                window->setTitle(viewerTitle(viewer->target(), *text));
            if (!window->pump(kWindowWaitMs, *viewer))
                break;
        } else if (signals.wait(kHeadlessWaitMs) != 0) {
            break;
        }
    }
    viewer->stop();

    if (std::optional<std::string> failure = outcome.failure()) {
        printErr(*failure + "\n");
        return 1;
    }
    if (std::optional<std::string> unfinished = outcome.unfinished(viewer->target())) {
        printErr(*unfinished + "\n");
        return 1;
    }
    std::string summary = viewer->summary();
    if (!summary.empty() && summary.back() == '\n')
        summary.pop_back();
    printOut(summary);
    if (!options.snapshot.empty()) {
        try {
            writePng(options.snapshot, viewer->copyPicture());
            printOut("Snapshot written to " + options.snapshot);
        } catch (const std::exception& e) {
            printErr(kProgram + std::string(e.what()) + "\n");
            return 1;
        }
    }
    if (const size_t failed = viewer->files().failedCount(); failed > 0) {
        printErr(kProgram + std::to_string(failed) + " of " +
                 std::to_string(viewer->files().startedCount()) + " files not sent\n");
        return 1;
    }
    return 0;
}

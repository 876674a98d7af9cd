// orvane-fault-proxy: the UDP fault proxy as a program, for soak runs and constrained-link
// measurements between separate processes. Loss, a bottleneck link and its rate schedule can
// differ per direction; delay and jitter apply to both; a cut drops everything for a while,
// on a fixed period. Runs until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.hpp"
#include "net/endpoint_text.hpp"
#include "tests/support/udp_fault_proxy.hpp"

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr double kNsPerSecond = 1e9;

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void onSignal(int signal) {
    gSignal.store(signal);
}

const char* const kUsage =
    "Usage: orvane-fault-proxy --upstream ADDRESS:PORT [--listen PORT] [--loss PCT]\n"
    "                          [--up-loss PCT] [--down-loss PCT] [--delay MS] [--jitter MS]\n"
    "                          [--rate-mbit R] [--up-rate-mbit R] [--down-rate-mbit R]\n"
    "                          [--queue-ms MS | --queue-bytes N] [--rate-schedule S]\n"
    "                          [--up-rate-schedule S] [--down-rate-schedule S]\n"
    "                          [--cut-every S --cut-for S] [--cut-count N] [--seed N]\n"
    "\n"
    "Forwards UDP datagrams between one client (whoever sends to 127.0.0.1:PORT) and the\n"
    "upstream peer. \"Up\" is client to upstream, \"down\" upstream to client; options\n"
    "without up/down set both directions.\n"
    "\n"
    "  --loss PCT           lose PCT percent at random, before the link\n"
    "  --delay MS           one-way delay after the link (plus or minus --jitter MS)\n"
    "  --rate-mbit R        a bottleneck of R Mbit/s (fractions allowed; 0 = unlimited,\n"
    "                       the default): datagrams leave one by one at that rate\n"
    "  --queue-ms MS        its drop-tail queue holds MS of sending at the current rate\n"
    "                       (default 100); what does not fit is dropped\n"
    "  --queue-bytes N      the queue holds N bytes instead\n"
    "  --rate-schedule S    rate changes over time, SECONDS:MBIT from the start, e.g.\n"
    "                       \"0:20,5:4,10:20\" (20 Mbit/s, 4 from 5 s, 20 again from 10 s)\n"
    "  --cut-every S --cut-for S   drop everything for --cut-for seconds every\n"
    "                       --cut-every seconds (at most --cut-count times)\n"
    "  --seed N             seed of the random choices\n"
    "\n"
    "Prints one line at start, one per cut and per scheduled rate change, and the counts\n"
    "at the end: forwarded and dropped datagrams, and per direction with a link the\n"
    "datagrams and bytes dropped at the queue and the mean and largest queue delay.\n";

constexpr double kMaxMbit = 100'000;
constexpr int64_t kBitsPerMbit = 1'000'000;
constexpr int64_t kNsPerMs = 1'000'000;

struct DirectionOptions {
    double lossPercent = 0;
    ov::test::LinkConfig link;
};

std::vector<ov::test::RateStep> schedule(const std::string& text, const std::string& name) {
    try {
        return ov::test::parseRateSchedule(text);
    } catch (const std::invalid_argument& e) {
        throw ov::UsageError(name + ": " + e.what());
    }
}

std::string linkText(const ov::test::LinkConfig& link) {
    char text[96];
    if (!link.schedule.empty())
        std::snprintf(text, sizeof text, "%zu-step schedule", link.schedule.size());
    else if (link.bitsPerSecond == 0)
        return "unlimited";
    else
        std::snprintf(text, sizeof text, "%.3g Mbit/s", double(link.bitsPerSecond) / kBitsPerMbit);
    std::string out = text;
    if (link.queueBytes > 0)
        std::snprintf(text, sizeof text, ", queue %lld bytes",
                      static_cast<long long>(link.queueBytes));
    else
        std::snprintf(text, sizeof text, ", queue %lld ms",
                      static_cast<long long>(link.queueNs / kNsPerMs));
    return out + text;
}

std::string linkCounts(const char* direction, const ov::test::LinkCounters& c) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s link: %llu datagrams (%llu bytes) dropped at the queue, queue delay mean "
                  "%.1f ms, max %.1f ms",
                  direction, static_cast<unsigned long long>(c.queueDropped),
                  static_cast<unsigned long long>(c.queueDroppedBytes),
                  c.admitted ? double(c.totalQueueDelayNs) / double(c.admitted) / kNsPerMs : 0.0,
                  double(c.maxQueueDelayNs) / kNsPerMs);
    return text;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<ov::Endpoint> upstream;
    uint16_t listen = 0;
    ov::test::Faults faults;
    DirectionOptions up, down;
    double cutEvery = 0, cutFor = 0;
    int cutCount = -1;  // no limit
    uint64_t seed = 1;
    try {
        for (const ov::CommandLineOption& o : ov::splitCommandLine(
                 std::vector<std::string>(argv + 1, argv + argc),
                 {"--upstream", "--listen", "--loss", "--up-loss", "--down-loss", "--delay",
                  "--jitter", "--rate-mbit", "--up-rate-mbit", "--down-rate-mbit", "--queue-ms",
                  "--queue-bytes", "--rate-schedule", "--up-rate-schedule", "--down-rate-schedule",
                  "--cut-every", "--cut-for", "--cut-count", "--seed"})) {
            // "--up-x" and "--down-x" set one direction, "--x" both.
            const bool upOnly = o.name.starts_with("--up-");
            const bool downOnly = o.name.starts_with("--down-");
            const std::string base = upOnly     ? "--" + o.name.substr(5)
                                     : downOnly ? "--" + o.name.substr(7)
                                                : o.name;
            auto each = [&](auto set) {
                if (!downOnly)
                    set(up);
                if (!upOnly)
                    set(down);
            };
            if (o.name == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (o.name == "--upstream") {
                upstream = ov::parseEndpoint(o.value);
                if (!upstream)
                    throw ov::UsageError("--upstream takes ADDRESS:PORT");
            } else if (o.name == "--listen") {
                listen = ov::parseNumber<uint16_t>(o.value, 0, 65535, o.name);
            } else if (base == "--loss") {
                const double pct = ov::parseNumber<double>(o.value, 0, 100, o.name);
                each([&](DirectionOptions& d) { d.lossPercent = pct; });
            } else if (o.name == "--delay") {
                faults.delayNs = ov::parseNumber<int64_t>(o.value, 0, 10000, o.name) * kNsPerMs;
            } else if (o.name == "--jitter") {
                faults.jitterNs = ov::parseNumber<int64_t>(o.value, 0, 10000, o.name) * kNsPerMs;
            } else if (base == "--rate-mbit") {
                const double mbit = ov::parseNumber<double>(o.value, 0, kMaxMbit, o.name);
                each([&](DirectionOptions& d) {
                    d.link.bitsPerSecond = static_cast<int64_t>(mbit * kBitsPerMbit);
                });
            } else if (o.name == "--queue-ms") {
                const int64_t ms = ov::parseNumber<int64_t>(o.value, 1, 10000, o.name);
                each([&](DirectionOptions& d) { d.link.queueNs = ms * kNsPerMs; });
            } else if (o.name == "--queue-bytes") {
                const int64_t bytes = ov::parseNumber<int64_t>(o.value, 1, 1 << 30, o.name);
                each([&](DirectionOptions& d) { d.link.queueBytes = bytes; });
            } else if (base == "--rate-schedule") {
                const auto steps = schedule(o.value, o.name);
                each([&](DirectionOptions& d) { d.link.schedule = steps; });
            } else if (o.name == "--cut-every") {
                cutEvery = ov::parseNumber<int>(o.value, 1, 86400, o.name);
            } else if (o.name == "--cut-for") {
                cutFor = ov::parseNumber<int>(o.value, 1, 86400, o.name);
            } else if (o.name == "--cut-count") {
                cutCount = ov::parseNumber<int>(o.value, 0, 1000000, o.name);
            } else {
                seed = ov::parseNumber<uint64_t>(o.value, 0, UINT64_MAX, o.name);
            }
        }
        if (!upstream)
            throw ov::UsageError("--upstream is required");
        if ((cutEvery > 0) != (cutFor > 0))
            throw ov::UsageError("--cut-every and --cut-for go together");
    } catch (const ov::UsageError& e) {
        std::fprintf(stderr, "orvane-fault-proxy: %s\n\n%s", e.what(), kUsage);
        return 2;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        ov::test::UdpFaultProxy proxy(*upstream, seed, listen);
        faults.dropPercent = up.lossPercent;
        proxy.setFaults(ov::test::Direction::ToUpstream, faults);
        faults.dropPercent = down.lossPercent;
        proxy.setFaults(ov::test::Direction::ToClient, faults);
        proxy.setLink(ov::test::Direction::ToUpstream, up.link);
        proxy.setLink(ov::test::Direction::ToClient, down.link);
        char line[240];
        std::snprintf(line, sizeof line,
                      "proxy on %s to %s: loss %.3g%% up, %.3g%% down, delay %lld ms +- %lld ms, "
                      "link up %s, down %s",
                      ov::formatEndpoint(proxy.endpoint()).c_str(),
                      ov::formatEndpoint(*upstream).c_str(), up.lossPercent, down.lossPercent,
                      static_cast<long long>(faults.delayNs / kNsPerMs),
                      static_cast<long long>(faults.jitterNs / kNsPerMs), linkText(up.link).c_str(),
                      linkText(down.link).c_str());
        say(line);
        const auto start = std::chrono::steady_clock::now();
        double nextCut = cutEvery;
        size_t upStep = 0, downStep = 0;  // the schedule steps announced so far
        auto announce = [&](const char* direction, const ov::test::LinkConfig& link, size_t& next,
                            double elapsed) {
            for (; next < link.schedule.size() &&
                   double(link.schedule[next].atNs) / kNsPerSecond <= elapsed;
                 ++next) {
                std::snprintf(line, sizeof line, "%s rate %.3g Mbit/s at %.1f s", direction,
                              double(link.schedule[next].bitsPerSecond) / kBitsPerMbit, elapsed);
                say(line);
            }
        };
        while (gSignal.load() == 0) {
            std::this_thread::sleep_for(kPoll);
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (cutEvery > 0 && cutCount != 0 && elapsed >= nextCut) {
                --cutCount;
                proxy.cutFor(static_cast<int64_t>(cutFor * kNsPerSecond));
                std::snprintf(line, sizeof line, "cut for %.0f s at %.0f s", cutFor, elapsed);
                say(line);
                nextCut += cutEvery;
            }
            announce("up", up.link, upStep, elapsed);
            announce("down", down.link, downStep, elapsed);
        }
        const auto upCounts = proxy.counters(ov::test::Direction::ToUpstream);
        const auto downCounts = proxy.counters(ov::test::Direction::ToClient);
        std::snprintf(line, sizeof line, "forwarded %llu up, %llu down; dropped %llu up, %llu down",
                      static_cast<unsigned long long>(upCounts.forwarded),
                      static_cast<unsigned long long>(downCounts.forwarded),
                      static_cast<unsigned long long>(upCounts.dropped),
                      static_cast<unsigned long long>(downCounts.dropped));
        say(line);
        if (up.link.bitsPerSecond > 0 || !up.link.schedule.empty())
            say(linkCounts("up", upCounts.link));
        if (down.link.bitsPerSecond > 0 || !down.link.schedule.empty())
            say(linkCounts("down", downCounts.link));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-fault-proxy: %s\n", e.what());
        return 1;
    }
    return 0;
}

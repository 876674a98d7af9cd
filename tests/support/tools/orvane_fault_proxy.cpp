// orvane-fault-proxy: the UDP fault proxy as a program, for soak runs between separate
// processes. Loss, delay and jitter apply to both directions; a cut drops everything for a
// while, on a fixed period. Runs until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/endpoint.hpp"
#include "servers/common/command_line.hpp"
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
    "                          [--delay MS] [--jitter MS] [--cut-every S --cut-for S]\n"
    "                          [--cut-count N] [--seed N]\n"
    "\n"
    "Forwards UDP datagrams between one client (whoever sends to 127.0.0.1:PORT) and the\n"
    "upstream peer, losing PCT percent at random, delaying each by MS +- jitter, and\n"
    "dropping everything for --cut-for seconds every --cut-every seconds (at most\n"
    "--cut-count times). Prints one line at start, one per cut and the counts at the end.\n";

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<ov::Endpoint> upstream;
    uint16_t listen = 0;
    ov::test::Faults faults;
    double cutEvery = 0, cutFor = 0;
    int cutCount = -1;  // no limit
    uint64_t seed = 1;
    try {
        for (const ov::CommandLineOption& o :
             ov::splitCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                  {"--upstream", "--listen", "--loss", "--delay", "--jitter",
                                   "--cut-every", "--cut-for", "--cut-count", "--seed"})) {
            if (o.name == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (o.name == "--upstream") {
                upstream = ov::parseEndpoint(o.value);
                if (!upstream)
                    throw ov::UsageError("--upstream takes ADDRESS:PORT");
            } else if (o.name == "--listen") {
                listen = ov::parseNumber<uint16_t>(o.value, 0, 65535, o.name);
            } else if (o.name == "--loss") {
                faults.dropPercent = ov::parseNumber<double>(o.value, 0, 100, o.name);
            } else if (o.name == "--delay") {
                faults.delayNs = ov::parseNumber<int64_t>(o.value, 0, 10000, o.name) * 1'000'000;
            } else if (o.name == "--jitter") {
                faults.jitterNs = ov::parseNumber<int64_t>(o.value, 0, 10000, o.name) * 1'000'000;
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
        proxy.setFaults(faults);
        char line[160];
        std::snprintf(line, sizeof line, "proxy on %s to %s: loss %.0f%%, delay %lld ms +- %lld ms",
                      ov::formatEndpoint(proxy.endpoint()).c_str(),
                      ov::formatEndpoint(*upstream).c_str(), faults.dropPercent,
                      static_cast<long long>(faults.delayNs / 1'000'000),
                      static_cast<long long>(faults.jitterNs / 1'000'000));
        say(line);
        const auto start = std::chrono::steady_clock::now();
        double nextCut = cutEvery;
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
        }
        const auto up = proxy.counters(ov::test::Direction::ToUpstream);
        const auto down = proxy.counters(ov::test::Direction::ToClient);
        std::snprintf(line, sizeof line, "forwarded %llu up, %llu down; dropped %llu up, %llu down",
                      static_cast<unsigned long long>(up.forwarded),
                      static_cast<unsigned long long>(down.forwarded),
                      static_cast<unsigned long long>(up.dropped),
                      static_cast<unsigned long long>(down.dropped));
        say(line);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-fault-proxy: %s\n", e.what());
        return 1;
    }
    return 0;
}

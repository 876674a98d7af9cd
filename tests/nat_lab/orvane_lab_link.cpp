// orvane-lab-link: a point-to-point IP link with a fixed one-way delay between two network
// namespaces, for the NAT lab. The kernel here has no netem, so the link is two TUN devices
// and this process carries every packet from one to the other after the delay. It may also be
// a bottleneck: each direction at a rate through a drop-tail queue (the fault proxy's link).
//
//   orvane-lab-link --delay-ms N [--rate-mbit R [--queue-ms MS]] NETNS_A:IF_A NETNS_B:IF_B
//     NETNS is a name under /run/netns, or "." for the namespace the process runs in.
//     R in Mbit/s each way (fractions allowed; 0, the default, is unlimited); the queue holds
//     MS of sending at that rate (default 100).
//   Prints "link up" once both devices exist (the caller then gives them addresses and brings
//   them up), runs until SIGTERM or SIGINT, or until a device goes away with its namespace.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/bottleneck_link.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPacket = 65536;
// A queue this long (seconds of traffic at the lab's rates) means the far side is gone.
constexpr std::size_t kMaxQueued = 20000;

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

struct Packet {
    Clock::time_point due;
    std::vector<unsigned char> bytes;
};

// Opens TUN device `name` inside namespace `netns` ("." = the current one); -1 on failure.
int openTun(const std::string& netns, const std::string& name) {
    int home = -1;
    if (netns != ".") {
        home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (home < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "cannot enter network namespace %s: %s\n", netns.c_str(),
                         std::strerror(errno));
            if (target >= 0)
                close(target);
            if (home >= 0)
                close(home);
            return -1;
        }
        close(target);
    }
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    const bool made = fd >= 0 && ioctl(fd, TUNSETIFF, &ifr) == 0;
    if (!made)
        std::fprintf(stderr, "cannot create TUN device %s: %s\n", name.c_str(),
                     std::strerror(errno));
    if (home >= 0) {
        if (setns(home, CLONE_NEWNET) != 0)
            std::fprintf(stderr, "cannot return to the namespace\n");
        close(home);
    }
    if (!made) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

bool splitSide(const std::string& arg, std::string& netns, std::string& name) {
    const auto colon = arg.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size())
        return false;
    netns = arg.substr(0, colon);
    name = arg.substr(colon + 1);
    return name.size() < IFNAMSIZ;
}

int usage() {
    std::fprintf(stderr,
                 "usage: orvane-lab-link --delay-ms N [--rate-mbit R [--queue-ms MS]] "
                 "NETNS_A:IF_A NETNS_B:IF_B\n");
    return 2;
}

constexpr double kMaxRateMbit = 100'000;
constexpr double kBitsPerMbit = 1e6;
constexpr long kMaxQueueMs = 10000;
constexpr int64_t kNsPerMs = 1'000'000;

int64_t nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::string(argv[1]) != "--delay-ms")
        return usage();
    char* end = nullptr;
    const long delayMs = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || delayMs < 0 || delayMs > 10000)
        return usage();
    ov::test::LinkConfig link;
    int next = 3;
    for (; next + 2 < argc; next += 2) {
        const std::string option = argv[next];
        if (option == "--rate-mbit") {
            const double mbit = std::strtod(argv[next + 1], &end);
            if (end == argv[next + 1] || *end != '\0' || !(mbit >= 0 && mbit <= kMaxRateMbit))
                return usage();
            link.bitsPerSecond = static_cast<int64_t>(mbit * kBitsPerMbit);
        } else if (option == "--queue-ms") {
            const long ms = std::strtol(argv[next + 1], &end, 10);
            if (end == argv[next + 1] || *end != '\0' || ms < 1 || ms > kMaxQueueMs)
                return usage();
            link.queueNs = ms * kNsPerMs;
        } else {
            return usage();
        }
    }
    if (next + 2 != argc)
        return usage();
    std::array<std::string, 2> netns, names;
    for (int i = 0; i < 2; ++i) {
        if (!splitSide(argv[next + i], netns[i], names[i]))
            return usage();
    }

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    std::array<int, 2> fds{-1, -1};
    for (int i = 0; i < 2; ++i) {
        fds[i] = openTun(netns[i], names[i]);
        if (fds[i] < 0)
            return 1;
    }
    std::printf("link up\n");
    std::fflush(stdout);

    const auto delay = std::chrono::milliseconds(delayMs);
    std::array<std::deque<Packet>, 2> toSide;  // toSide[i]: waiting to be written to fds[i]
    // links[i]: the bottleneck towards fds[i]; departures only rise, so toSide stays in order.
    const int64_t startNs = nanoseconds(Clock::now());
    std::array<ov::test::BottleneckLink, 2> links{ov::test::BottleneckLink(link, startNs),
                                                  ov::test::BottleneckLink(link, startNs)};
    std::vector<unsigned char> buffer(kMaxPacket);
    while (!stopRequested) {
        auto now = Clock::now();
        for (int i = 0; i < 2; ++i) {
            auto& queue = toSide[i];
            while (!queue.empty() && queue.front().due <= now) {
                // A full device queue drops the packet, as a congested link would.
                [[maybe_unused]] const auto written =
                    write(fds[i], queue.front().bytes.data(), queue.front().bytes.size());
                queue.pop_front();
            }
        }
        timespec wait{1, 0};
        for (const auto& queue : toSide) {
            if (queue.empty())
                continue;
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(queue.front().due - now);
            if (left.count() < wait.tv_sec * 1000000000LL + wait.tv_nsec) {
                wait.tv_sec = static_cast<time_t>(left.count() / 1000000000LL);
                wait.tv_nsec = static_cast<long>(left.count() % 1000000000LL);
            }
        }
        std::array<pollfd, 2> polls{pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
        if (ppoll(polls.data(), polls.size(), &wait, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("ppoll");
            return 1;
        }
        now = Clock::now();
        for (int i = 0; i < 2; ++i) {
            if (polls[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                return 0;  // the namespace is gone
            if (!(polls[i].revents & POLLIN))
                continue;
            for (;;) {
                const auto n = read(fds[i], buffer.data(), buffer.size());
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                if (n <= 0)
                    return 0;
                auto& queue = toSide[1 - i];
                if (queue.size() >= kMaxQueued)
                    continue;
                const auto departNs = links[1 - i].admit(nanoseconds(now), size_t(n));
                if (!departNs)
                    continue;  // the bottleneck's queue is full
                const Clock::time_point departed{std::chrono::nanoseconds(*departNs)};
                queue.push_back(Packet{departed + delay, std::vector<unsigned char>(
                                                             buffer.begin(), buffer.begin() + n)});
            }
        }
    }
    return 0;
}

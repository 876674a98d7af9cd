// Rate control end to end: a real host session and client session through a 5 Mbit/s
// bottleneck (tests/support/udp_fault_proxy.hpp) with a 100 ms queue and 10 ms each way. The
// frame source makes frames of the size the host's target rate asks for, as an encoder does;
// at the start rate or the 15 Mbit/s ceiling unadapted, the link would drown it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/steady_clock.hpp"
#include "session/client_recorder.hpp"
#include "session/client_session.hpp"
#include "session/host_session.hpp"
#include "tests/support/udp_fault_proxy.hpp"
#include "wire/video_frame.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kLinkBitsPerSecond = 5'000'000;

TEST(RateControlEndToEnd, AFiveMegabitLinkKeepsFramesComingWithTheRateUnderIt) {
    std::atomic<int64_t> target{15'000'000};
    std::atomic<bool> active{false}, keyWanted{true};
    HostSession::Config config;
    config.serverUrl = "";
    config.initialPin = test::kTestPin;
    config.port = 0;
    HostSession::Callbacks callbacks;
    callbacks.onClientConnected = [&](uint8_t, const std::string&) { active = true; };
    callbacks.onKeyframeRequest = [&] { keyWanted = true; };
    callbacks.onTargetRate = [&](int64_t bitsPerSecond) { target = bitsPerSecond; };
    HostSession host(config, callbacks, {});
    host.start();

    test::UdpFaultProxy proxy({test::kLoopbackAddress, host.localPort()});
    test::Faults faults;
    faults.delayNs = 10'000'000;
    proxy.setFaults(faults);
    test::LinkConfig link;
    link.bitsPerSecond = kLinkBitsPerSecond;
    link.queueNs = 100'000'000;
    proxy.setLink(link);

    // 60 frames a second of target / 60 bytes each, a keyframe of three times that every two
    // seconds and when asked.
    std::atomic<bool> running{true};
    std::atomic<int64_t> highestTargetLate{0};
    const auto started = std::chrono::steady_clock::now();
    std::thread source([&] {
        uint32_t id = 0;
        auto next = std::chrono::steady_clock::now();
        while (running) {
            if (active) {
                const bool key = keyWanted.exchange(false) || id % 120 == 0;
                const size_t size = size_t(target.load() / 8 / 60) * (key ? 3 : 1);
                const uint64_t t = uint64_t(steadyNowNs());
                EncodedFrame frame;
                if (key)
                    frame.parameterSets = {Bytes{0x67, 0x64, 0x00, 0x28},
                                           Bytes{0x68, 0xEE, 0x3C, 0x80}};
                frame.data.assign(size, 0x5A);
                host.sendFrame(id, fragmentFrame(id, 1, key, kFecGroup, t, t, t,
                                                 serializeFrame(frame), kFragmentPayload));
                ++id;
                if (std::chrono::steady_clock::now() - started > 8s)
                    highestTargetLate = std::max(highestTargetLate.load(), target.load());
            }
            next += std::chrono::nanoseconds(1'000'000'000 / 60);
            std::this_thread::sleep_until(next);
        }
    });

    test::ClientRecorder viewer;
    ClientSession::Config clientConfig;
    clientConfig.target = test::loopbackTarget(proxy.endpoint().port);
    clientConfig.pin = test::kTestPin;
    clientConfig.serverUrl = "";
    clientConfig.codecMask = 1;
    auto client =
        std::make_unique<ClientSession>(clientConfig, viewer.callbacks(), SignalConnector{});
    client->start();
    ASSERT_TRUE(viewer.waitForConnected());

    std::this_thread::sleep_until(started + 8s);
    const size_t before = viewer.frameCount();
    std::this_thread::sleep_until(started + 12s);
    const size_t late = viewer.frameCount() - before;
    const std::vector<std::string> lines = viewer.stats();
    client.reset();
    running = false;
    source.join();
    host.stop();

    // Generous: the last 4 s show frames at well over half the frame rate, the rate stays
    // under the link and above the floor, and the viewer's line shows the host's rate.
    EXPECT_GE(late, 4u * 35) << "frames in the last 4 s";
    EXPECT_LE(highestTargetLate.load(), kLinkBitsPerSecond);
    EXPECT_GE(target.load(), 500'000);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("  rate ") != std::string::npos;
    })) << "no rate on the statistics lines";
    EXPECT_LT(proxy.counters(test::Direction::ToClient).link.queueDropped, 2'000u)
        << "datagrams dropped at the link's queue";
}

}  // namespace
}  // namespace ov

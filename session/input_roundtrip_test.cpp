// Input from the client session reaches the host session's onInput unchanged over real sockets
// on loopback, and the host replays it as the host controller does: injected on the loop
// thread, everything held released when the client is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "input/input_event.hpp"
#include "input/input_injector.hpp"
#include "input/recording_output.hpp"
#include "session/client_session.hpp"
#include "session/host_session.hpp"

namespace ov {
namespace {

constexpr auto kWait = std::chrono::seconds(10);
constexpr const char* kPin = "135790";

TEST(InputRoundTrip, EveryKindArrivesAtTheHostAsSent) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<InputEvent> received;
    std::vector<std::string> injected;
    InputInjector injector(std::make_unique<testing::RecordingOutput>(injected));
    bool connected = false;
    bool gone = false;
    std::string failure;

    HostSession::Config hostConfig;
    hostConfig.serverUrl = "";
    hostConfig.initialPin = kPin;
    hostConfig.port = 0;
    HostSession::Callbacks hostCallbacks;
    hostCallbacks.onInput = [&](const InputEvent& event) {
        std::lock_guard lock(mutex);
        received.push_back(event);
        injector.inject(event);
        changed.notify_all();
    };
    hostCallbacks.onClientGone = [&] {
        std::lock_guard lock(mutex);
        injector.releaseAll();
        gone = true;
        changed.notify_all();
    };
    HostSession host(hostConfig, hostCallbacks, {});
    host.start();

    ClientSession::Config clientConfig;
    clientConfig.target = "127.0.0.1:" + std::to_string(host.localPort());
    clientConfig.pin = kPin;
    clientConfig.serverUrl = "";
    clientConfig.codecMask = 1;
    clientConfig.reconnectWindowSeconds = 0;
    ClientSession::Callbacks clientCallbacks;
    clientCallbacks.onConnected = [&](const std::string&) {
        std::lock_guard lock(mutex);
        connected = true;
        changed.notify_all();
    };
    clientCallbacks.onFailed = [&](const std::string& reason) {
        std::lock_guard lock(mutex);
        failure = reason;
        changed.notify_all();
    };
    ClientSession client(clientConfig, clientCallbacks, {});
    client.start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return connected || !failure.empty(); }));
        ASSERT_TRUE(connected) << failure;
    }

    const std::vector<InputEvent> sent = {
        moveEvent(0.25f, 0.75f),
        buttonEvent(1.0f, 0.0f, kButtonRight, true),
        buttonEvent(0.5f, 0.5f, kButtonExtra2 + 3, false),
        wheelEvent(-kWheelNotch, 13.0f),
        keyEvent(54, true, kModifierCommand | kModifierShift),
        keyEvent(76, false, 0),
        keyEvent(63, true, kModifierControl | kModifierOption),
        textEvent("\xC3\xA9 and \xF0\x9F\x98\x80"),
    };
    for (const InputEvent& event : sent) {
        client.sendInput(event);
    }
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, kWait, [&] { return received.size() >= sent.size(); });
        EXPECT_EQ(received, sent);
    }

    host.disconnect();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, kWait, [&] { return gone; }));
        EXPECT_EQ(injected, (std::vector<std::string>{
                                "move 16384 49151",
                                "move 65535 0",
                                "button 1 down",
                                "move 32768 32768",
                                "button 4 up",
                                "wheel 39",
                                "hwheel 120",
                                "key 0xA3 ext down",
                                "key 0x0D up",
                                "text 00E9 0020 0061 006E 0064 0020 D83D DE00",
                                "key 0xA3 ext up",  // released when the client is gone
                                "button 1 up",
                            }));
    }
    client.stop();
    host.stop();
}

}  // namespace
}  // namespace ov

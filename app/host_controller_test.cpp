#include "app/host_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_test_support.hpp"
#include "crypto/random.hpp"
#include "input/input_event.hpp"
#include "session/host_test_support.hpp"
#include "view/picture_size_policy.hpp"

namespace {

using apptest::Pass;
using ov::test::ScriptedClient;

class HostControllerTest : public ::testing::Test {
  protected:
    ~HostControllerTest() override { host.reset(); }

    void startHost(bool synthetic = false, const std::string& keyPath = {}) {
        HostController::Config config = apptest::lanHostConfig(ov::test::kTestPin);
        config.synthetic = synthetic;
        config.session.identityKeyPath = keyPath;
        HostPlatform platform = apptest::scriptedHostPlatform(screen, encoder, clock);
        platform.openInjectorOutput = injected.factory();
        host = std::make_unique<HostController>(std::move(config), std::move(platform),
                                                notices.notices());
        host->start();
    }

    std::unique_ptr<ScriptedClient> connectedClient(uint8_t codecs = 1) {
        auto client = std::make_unique<ScriptedClient>(host->localPort());
        EXPECT_TRUE(client->handshake());
        std::optional<ov::Packet> result = client->auth(ov::test::kTestPin, codecs);
        EXPECT_TRUE(result && result->accepted);
        return client;
    }

    // The headers of the next count frames the client receives, by frame ID (each frame
    // comes as several fragments).
    static std::vector<ov::VideoHeader> frames(ScriptedClient& client, size_t count) {
        std::map<uint32_t, ov::VideoHeader> byId;
        while (byId.size() < count) {
            std::optional<ov::Packet> fragment = client.nextPacket(ov::PacketType::VideoFragment);
            if (!fragment)
                break;
            byId.emplace(fragment->video.frameId, fragment->video);
        }
        std::vector<ov::VideoHeader> out;
        for (const auto& [id, header] : byId)
            out.push_back(header);
        return out;
    }

    static void sendInput(ScriptedClient& client, const ov::InputEvent& event) {
        ov::Packet p;
        p.type = uint8_t(ov::PacketType::Input);
        p.input = event;
        client.sendPacket(p);
    }

    apptest::PassClock clock;
    apptest::ScriptedScreen screen{clock};
    apptest::RecordingEncoder encoder;
    apptest::InjectedLines injected;
    apptest::NoticeLog notices;
    std::unique_ptr<HostController> host;
};

TEST_F(HostControllerTest, StillScreenSendsOneUnforcedFramePerSecond) {
    startHost();
    auto client = connectedClient();
    screen.grant(Pass::Changed);
    screen.grant(Pass::Still, 200);  // 3.2 s of the pipeline's clock
    ASSERT_TRUE(screen.waitIdle());

    const std::vector<apptest::RecordingEncoder::Call> calls = encoder.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].keyframe);
    for (size_t i = 1; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(calls[i].forced);
        EXPECT_FALSE(calls[i].keyframe);
        const int64_t gap = calls[i].timeNs - calls[i - 1].timeNs;
        EXPECT_GE(gap, apptest::kSecondNs);
        EXPECT_LT(gap, apptest::kSecondNs + apptest::kPassNs);
    }
    const std::vector<ov::VideoHeader> sent = frames(*client, 4);
    ASSERT_EQ(sent.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(sent[i].frameId, i);
}

TEST_F(HostControllerTest, KeyframeRequestOnStillScreenIsEncodedAtOnce) {
    startHost();
    auto client = connectedClient();
    screen.grant(Pass::Changed);
    screen.grant(Pass::Still, 10);
    ASSERT_TRUE(screen.waitIdle());
    ASSERT_EQ(encoder.calls().size(), 1u);
    const int64_t before = clock.now();

    client->sendEmpty(ov::PacketType::KeyframeRequest);
    ASSERT_TRUE(client->sync());
    // No further pass is granted: the clock stands still until the keyframe is out.
    ASSERT_TRUE(encoder.waitForCalls(2));
    const apptest::RecordingEncoder::Call forced = encoder.calls()[1];
    EXPECT_TRUE(forced.forced);
    EXPECT_TRUE(forced.keyframe);
    EXPECT_EQ(forced.timeNs, before);

    const std::vector<ov::VideoHeader> sent = frames(*client, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].frameId, 1u);
    EXPECT_TRUE(sent[1].keyframe);
}

TEST_F(HostControllerTest, CaptureTimeIsTakenWhenThePictureIsInHand) {
    startHost();
    auto client = connectedClient();
    const int64_t passStart = clock.now();
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(1));
    // The pass began at passStart; the picture came after the pass's wait.
    EXPECT_EQ(encoder.calls()[0].timeNs, passStart + apptest::kPassNs);
    const std::vector<ov::VideoHeader> sent = frames(*client, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].captureTime, uint64_t(passStart + apptest::kPassNs));
    EXPECT_GE(sent[0].encodeTime, sent[0].captureTime);
    EXPECT_EQ(sent[0].sendTime, sent[0].encodeTime);
    EXPECT_EQ(sent[0].fecGroup, ov::kFecGroup);
    EXPECT_EQ(sent[0].codec, 1u);
}

enum class NextClient { AfterHostEnded, ReplacingTheFirst };

std::string nameOf(NextClient next) {
    return next == NextClient::AfterHostEnded ? "AfterHostEnded" : "ReplacingTheFirst";
}
void PrintTo(NextClient next, std::ostream* out) {
    *out << nameOf(next);
}

class HostControllerRestartTest : public HostControllerTest,
                                  public ::testing::WithParamInterface<NextClient> {};

TEST_P(HostControllerRestartTest, EveryClientStartsAtFrameZeroWithAKeyframe) {
    startHost();
    auto first = connectedClient();
    screen.grant(Pass::Changed, 5);
    const std::vector<ov::VideoHeader> firstFrames = frames(*first, 5);
    ASSERT_EQ(firstFrames.size(), 5u);
    EXPECT_EQ(firstFrames.back().frameId, 4u);

    std::unique_ptr<ScriptedClient> next;
    if (GetParam() == NextClient::AfterHostEnded) {
        host->disconnect();
        ASSERT_TRUE(notices.waitForStatus(kStatusSessionEnded));
        ASSERT_TRUE(first->connect(ov::test::kTestPin));
        next = std::move(first);
    } else {
        next = connectedClient();
    }
    // The first client's pipeline has given way to the new one.
    ASSERT_TRUE(screen.waitForOpened(2));
    screen.grant(Pass::Changed, 2);
    const std::vector<ov::VideoHeader> nextFrames = frames(*next, 2);
    ASSERT_EQ(nextFrames.size(), 2u);
    EXPECT_EQ(nextFrames[0].frameId, 0u);
    EXPECT_TRUE(nextFrames[0].keyframe);
    EXPECT_EQ(nextFrames[1].frameId, 1u);
    EXPECT_FALSE(nextFrames[1].keyframe);
    // A fresh capture and a fresh encoder for the new client.
    EXPECT_EQ(screen.opened(), 2);
    EXPECT_EQ(encoder.configs().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Reconnect, HostControllerRestartTest,
                         ::testing::Values(NextClient::AfterHostEnded,
                                           NextClient::ReplacingTheFirst),
                         [](const ::testing::TestParamInfo<NextClient>& instance) {
                             return nameOf(instance.param);
                         });

TEST_F(HostControllerTest, AllowControlOffReleasesWhatIsHeldAndDropsLaterInput) {
    startHost();
    auto client = connectedClient();
    sendInput(*client, ov::keyEvent(0, true, 0));  // 'A' pressed
    sendInput(*client, ov::buttonEvent(0.0f, 0.0f, ov::kButtonExtra2, true));
    ASSERT_TRUE(client->sync());
    ASSERT_TRUE(injected.waitForLine("button 4 down"));
    const std::vector<std::string> pressed = {"key 0x41 down", "move 0 0", "button 4 down"};
    ASSERT_EQ(injected.lines(), pressed);

    // Switching control off lets go at once: the releases the client sends are dropped.
    host->setAllowControl(false);
    std::vector<std::string> released = pressed;
    released.insert(released.end(), {"key 0x41 up", "button 4 up"});
    EXPECT_EQ(injected.lines(), released);
    sendInput(*client, ov::keyEvent(0, false, 0));
    sendInput(*client, ov::keyEvent(11, true, 0));  // 'B'
    sendInput(*client, ov::moveEvent(0.5f, 0.5f));
    sendInput(*client, ov::buttonEvent(0.5f, 0.5f, ov::kButtonLeft, true));
    ASSERT_TRUE(client->sync());
    EXPECT_EQ(injected.lines(), released);

    host->disconnect();
    ASSERT_TRUE(notices.waitForStatus(kStatusSessionEnded));
    EXPECT_EQ(injected.lines(), released);
}

TEST_F(HostControllerTest, HostStoppingMidSessionReleasesHeldKeysAndButtons) {
    startHost();
    auto client = connectedClient();
    sendInput(*client, ov::keyEvent(56, true, 0));  // left Shift
    for (uint8_t button : {ov::kButtonLeft, ov::kButtonExtra1, ov::kButtonExtra2})
        sendInput(*client, ov::buttonEvent(0.0f, 0.0f, button, true));
    ASSERT_TRUE(client->sync());
    ASSERT_TRUE(injected.waitForLine("button 4 down"));
    const size_t before = injected.lines().size();

    host.reset();  // the host stops; the client never says goodbye
    const std::vector<std::string> lines = injected.lines();
    ASSERT_GE(lines.size(), before);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + before, lines.end()),
        (std::vector<std::string>{"key 0xA0 up", "button 0 up", "button 3 up", "button 4 up"}));
}

TEST_F(HostControllerTest, AllowedInputIsReplayed) {
    startHost();
    auto client = connectedClient();
    sendInput(*client, ov::moveEvent(1.0f, 0.0f));
    sendInput(*client, ov::buttonEvent(0.0f, 1.0f, ov::kButtonRight, true));
    sendInput(*client, ov::buttonEvent(0.0f, 1.0f, ov::kButtonRight, false));
    ASSERT_TRUE(client->sync());
    ASSERT_TRUE(injected.waitForLine("button 1 up"));
    EXPECT_EQ(injected.lines(),
              (std::vector<std::string>{"move 65535 0", "move 0 65535", "button 1 down",
                                        "move 0 65535", "button 1 up"}));
}

struct CaptureFailure {
    const char* name;
    std::function<void(apptest::ScriptedScreen&, apptest::RecordingEncoder&)> arrange;
    std::string text;
};

void PrintTo(const CaptureFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class HostControllerFailureTest : public HostControllerTest,
                                  public ::testing::WithParamInterface<CaptureFailure> {};

TEST_P(HostControllerFailureTest, FailureShowsTheTextAndEndsTheSession) {
    GetParam().arrange(screen, encoder);
    startHost();
    auto client = connectedClient();
    ASSERT_TRUE(notices.waitForStatus(std::string(kStatusCaptureFailed) + GetParam().text));
    EXPECT_TRUE(client->nextPacket(ov::PacketType::Bye).has_value());
    ASSERT_TRUE(notices.waitForStatus(kStatusSessionEnded));
    EXPECT_EQ(notices.banners(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(host->streaming());

    // The host waits for the next connection, which streams once the screen works again.
    screen.failOpening({});
    encoder.failCreating({});
    ASSERT_TRUE(client->connect(ov::test::kTestPin));
    screen.grant(Pass::Changed);
    const std::vector<ov::VideoHeader> sent = frames(*client, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frameId, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, HostControllerFailureTest,
    ::testing::Values(CaptureFailure{"OpeningTheScreen",
                                     [](apptest::ScriptedScreen& s, apptest::RecordingEncoder&) {
                                         s.failOpening("DuplicateOutput failed (0x80004001)");
                                     },
                                     "DuplicateOutput failed (0x80004001)"},
                      CaptureFailure{"CreatingTheEncoder",
                                     [](apptest::ScriptedScreen&, apptest::RecordingEncoder& e) {
                                         e.failCreating("H.264 encoder failed (0x80040154)");
                                     },
                                     "H.264 encoder failed (0x80040154)"},
                      CaptureFailure{"AcquiringAPicture",
                                     [](apptest::ScriptedScreen& s, apptest::RecordingEncoder&) {
                                         s.grant(Pass::Changed);
                                         s.grant(Pass::Throw);
                                     },
                                     "AcquireNextFrame failed (0x887A0027)"}),
    [](const ::testing::TestParamInfo<CaptureFailure>& instance) { return instance.param.name; });

TEST_F(HostControllerTest, StatusTextsBannerAndDebugLines) {
    startHost();
    ASSERT_TRUE(notices.waitForStatus("Offline: LAN only (LAN/IP still works)"));
    auto client = connectedClient(/*codecs=*/2);
    const std::string who = client->who();
    ASSERT_TRUE(notices.waitForStatus("Being controlled (" + who + ")"));
    EXPECT_TRUE(notices.waitForDebug("[host] client did not list H.264; sending it anyway\n"));
    EXPECT_TRUE(notices.waitForDebug("[host] REMOTE SESSION ACTIVE: " + who + "\n"));
    EXPECT_TRUE(notices.waitForBanners({true})) << ::testing::PrintToString(notices.banners());
    // The pipeline starts after the banner, on the session's thread.
    ASSERT_TRUE(screen.waitForOpened(1));
    EXPECT_TRUE(host->streaming());

    host->disconnect();
    ASSERT_TRUE(notices.waitForStatus(kStatusSessionEnded));
    EXPECT_EQ(notices.banners(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(host->streaming());
}

TEST_F(HostControllerTest, EncoderFollowsTheSourceAndItsSizeChanges) {
    startHost(/*synthetic=*/true);
    auto client = connectedClient();
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(1));
    screen.setSize(128, 64);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(2));

    EXPECT_EQ(screen.syntheticRequests(), std::vector<bool>{true});
    const std::vector<ov::EncoderConfig> configs = encoder.configs();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].width, 64);
    EXPECT_EQ(configs[0].height, 32);
    EXPECT_EQ(configs[0].frameRate, 60);
    EXPECT_EQ(configs[0].bitRateKbps, 15000);
    EXPECT_EQ(configs[1].width, 128);
    EXPECT_EQ(configs[1].height, 64);
    // The new size starts a new decode chain.
    const apptest::RecordingEncoder::Call second = encoder.calls()[1];
    EXPECT_TRUE(second.forced);
    EXPECT_EQ(second.width, 128);
    const std::vector<ov::VideoHeader> sent = frames(*client, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].keyframe);
}

TEST_F(HostControllerTest, ScreenBackAfterADesktopSwitchStartsANewChain) {
    startHost(/*synthetic=*/true);
    auto client = connectedClient();
    screen.grant(Pass::Changed);
    screen.grant(Pass::Returned);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(3));
    const std::vector<apptest::RecordingEncoder::Call> calls = encoder.calls();
    EXPECT_TRUE(calls[1].forced);
    EXPECT_FALSE(calls[2].forced);
    // The same encoder carries on: one configuration only.
    EXPECT_EQ(encoder.configs().size(), 1u);
    const std::vector<ov::VideoHeader> sent = frames(*client, 3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[1].keyframe);
    EXPECT_FALSE(sent[2].keyframe);
}

TEST_F(HostControllerTest, SourceWithoutASizeYetGetsItsEncoderWithTheFirstPicture) {
    // A client connecting while the desktop is locked: the capture opens without a size.
    screen.setSize(0, 0);
    startHost(/*synthetic=*/true);
    auto client = connectedClient();
    screen.grant(Pass::Still, 3);
    ASSERT_TRUE(screen.waitIdle());
    EXPECT_TRUE(encoder.configs().empty());
    screen.setSize(64, 32);
    screen.grant(Pass::Returned);
    ASSERT_TRUE(encoder.waitForCalls(1));
    ASSERT_EQ(encoder.configs().size(), 1u);
    EXPECT_EQ(encoder.configs()[0].width, 64);
    EXPECT_TRUE(encoder.calls()[0].keyframe);
    EXPECT_TRUE(host->streaming());
}

TEST_F(HostControllerTest, TargetBitRateFromAnotherThreadReachesTheEncoderWithoutAKeyframe) {
    startHost(/*synthetic=*/true);
    auto client = connectedClient();
    EXPECT_EQ(host->targetBitRate(), 15'000'000);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(1));

    std::thread([&] { host->setTargetBitRate(3'000'000); }).join();
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(2));
    using Change = apptest::RecordingEncoder::RateChange;
    auto changes = [&] {
        std::vector<std::pair<size_t, int64_t>> out;
        for (const Change& c : encoder.rateChanges())
            out.emplace_back(c.afterCalls, c.bitsPerSecond);
        return out;
    };
    // Handed over before the next frame, which is no keyframe.
    EXPECT_EQ(changes(), (std::vector<std::pair<size_t, int64_t>>{{1, 3'000'000}}));
    EXPECT_FALSE(encoder.calls()[1].forced);
    EXPECT_FALSE(encoder.calls()[1].keyframe);

    // The same rate again is not handed over again.
    host->setTargetBitRate(3'000'000);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(3));
    EXPECT_EQ(changes().size(), 1u);

    // Clamped to [500 kbit/s, the 15 Mbit/s ceiling].
    host->setTargetBitRate(1);
    EXPECT_EQ(host->targetBitRate(), 500'000);
    host->setTargetBitRate(int64_t(1) << 40);
    EXPECT_EQ(host->targetBitRate(), 15'000'000);

    // A new encoder starts at the last rate and needs no change.
    host->setTargetBitRate(2'000'000);
    screen.setSize(128, 64);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(4));
    const std::vector<ov::EncoderConfig> configs = encoder.configs();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[1].bitRateKbps, 2000);
    EXPECT_EQ(changes().size(), 1u);
}

TEST_F(HostControllerTest, NarrowRateHalvesThePictureAndAWideOneRestoresItLater) {
    startHost(/*synthetic=*/true);
    auto client = connectedClient();
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(1));

    host->setTargetBitRate(1'000'000);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(2));
    std::vector<ov::EncoderConfig> configs = encoder.configs();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[1].width, 32);
    EXPECT_EQ(configs[1].height, 16);
    EXPECT_EQ(configs[1].bitRateKbps, 1000);
    EXPECT_TRUE(encoder.calls()[1].forced);
    EXPECT_TRUE(notices.waitForDebug("[host] picture halved to 32x16 at 1.0 Mbit/s\n"));

    // Wide enough again, but within the hold: the rate changes, the size not yet.
    host->setTargetBitRate(4'000'000);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForRate(4'000'000));
    EXPECT_EQ(encoder.calls().back().width, 32);
    // Still-screen resends once a second; the one 5 s after the switch is whole again.
    screen.grant(Pass::Still, 400);
    ASSERT_TRUE(screen.waitIdle());
    configs = encoder.configs();
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs[2].width, 64);
    EXPECT_EQ(configs[2].bitRateKbps, 4000);
    EXPECT_TRUE(notices.waitForDebug("[host] picture whole again, 64x32 at 4.0 Mbit/s\n"));
    const std::vector<apptest::RecordingEncoder::Call> calls = encoder.calls();
    const auto whole = std::find_if(calls.begin() + 2, calls.end(),
                                    [](const auto& c) { return c.width == 64 && c.forced; });
    ASSERT_NE(whole, calls.end());
    EXPECT_GE(whole->timeNs - calls[1].timeNs, ov::kPictureSizeHoldNs);
    EXPECT_LT(whole->timeNs - calls[1].timeNs, ov::kPictureSizeHoldNs + 2 * apptest::kSecondNs);
    // The client saw every size change start with a keyframe.
    const std::vector<ov::VideoHeader> sent = frames(*client, calls.size());
    ASSERT_EQ(sent.size(), calls.size());
    EXPECT_TRUE(sent[1].keyframe);
    EXPECT_TRUE(sent[size_t(whole - calls.begin())].keyframe);
}

TEST_F(HostControllerTest, DisplayChoiceSwitchesTheCaptureWithAKeyframeAtTheNewSize) {
    screen.setDisplays({{"left", 0, 0, 64, 32, true}, {"right", 64, 0, 128, 64, false}});
    startHost();
    auto client = connectedClient();
    // Announced as the pipeline starts, before any picture.
    std::optional<ov::Packet> list = client->nextPacket(ov::PacketType::DisplayList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->displays,
              (std::vector<ov::DisplayInfo>{{0, 64, 32, "left"}, {1, 128, 64, "right"}}));
    EXPECT_EQ(list->displayIndex, 0u);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(1));

    ov::Packet choice;
    choice.type = uint8_t(ov::PacketType::SelectDisplay);
    choice.displayIndex = 1;
    client->sendPacket(choice);
    EXPECT_TRUE(notices.waitForDebug("[host] display 2 of 2 displays chosen: right 128x64\n"));
    list = client->nextPacket(ov::PacketType::DisplayList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->displayIndex, 1u);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(2));
    ASSERT_EQ(encoder.configs().size(), 2u);
    EXPECT_EQ(encoder.configs()[1].width, 128);
    EXPECT_TRUE(encoder.calls()[1].forced);

    // Out of range: a line in the log, the same display and encoder.
    choice.displayIndex = 2;
    client->sendPacket(choice);
    EXPECT_TRUE(notices.waitForDebug("[host] display choice 2 ignored: the host has 2 displays\n"));
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(3));
    EXPECT_EQ(encoder.configs().size(), 2u);
    EXPECT_EQ(encoder.calls()[2].width, 128);

    // The narrow-link halving applies to the display shown.
    host->setTargetBitRate(1'000'000);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(4));
    EXPECT_EQ(encoder.calls()[3].width, 64);
    EXPECT_EQ(encoder.calls()[3].height, 32);
    EXPECT_TRUE(notices.waitForDebug("[host] picture halved to 64x32 at 1.0 Mbit/s\n"));
}

// Each client starts on what a freshly opened source shows; a choice is not carried over.
TEST_F(HostControllerTest, NextClientStartsOnTheDefaultDisplay) {
    screen.setDisplays({{"left", 0, 0, 64, 32, true}, {"right", 64, 0, 128, 64, false}});
    startHost();
    auto first = connectedClient();
    ASSERT_TRUE(first->nextPacket(ov::PacketType::DisplayList));
    ov::Packet choice;
    choice.type = uint8_t(ov::PacketType::SelectDisplay);
    choice.displayIndex = 1;
    first->sendPacket(choice);
    EXPECT_TRUE(notices.waitForDebug("[host] display 2 of 2 displays chosen: right 128x64\n"));
    screen.setSize(64, 32);  // what the next source opens on
    auto second = connectedClient();
    ASSERT_TRUE(screen.waitForOpened(2));
    const std::optional<ov::Packet> list = second->nextPacket(ov::PacketType::DisplayList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->displayIndex, 0u);
    screen.grant(Pass::Changed);
    ASSERT_TRUE(encoder.waitForCalls(1));
    EXPECT_EQ(encoder.calls().back().width, 64);
}

TEST(HostControllerPin, AnEmptyInitialPinBecomesARandomOne) {
    HostController::Config config;
    config.session.serverUrl.clear();
    config.session.port = 0;
    HostController host(std::move(config), HostPlatform{}, HostNotices{});
    const std::string pin = host.pin();
    ASSERT_EQ(pin.size(), 6u);
    EXPECT_TRUE(std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

TEST_F(HostControllerTest, PinAndIdentity) {
    startHost();
    EXPECT_EQ(host->pin(), ov::test::kTestPin);
    host->setPin("135790");
    EXPECT_EQ(host->pin(), "135790");
    ScriptedClient client(host->localPort());
    ASSERT_TRUE(client.handshake());
    EXPECT_EQ(client.hostId(), host->identity().id);
    std::optional<ov::Packet> refused = client.auth(ov::test::kTestPin);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accepted);
    std::optional<ov::Packet> accepted = client.auth("135790");
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->accepted);
}

TEST_F(HostControllerTest, AnUnusableKeyFileIsShownAndLogged) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("ov-host-key-" + std::to_string(ov::random64()));
    fs::create_directories(folder);
    const fs::path key = folder / "host-identity.key";
    std::ofstream(key, std::ios::binary) << "short";
    const std::string line =
        "Identity key file unusable: only 5 of 32 bytes; kept as host-identity.key.bad, new host "
        "ID";
    startHost(/*synthetic=*/false, key.string());
    EXPECT_TRUE(notices.waitForStatus(line));
    EXPECT_TRUE(notices.waitForDebug("[host] " + line + "\n"));
    EXPECT_TRUE(fs::exists(folder / "host-identity.key.bad"));
    host.reset();
    fs::remove_all(folder);
}

}  // namespace

// The connected client session against a scripted loopback host: frames, keyframe requests,
// pongs, the statistics, the host requests and the packets a host may send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "crypto/host_id.hpp"
#include "session/client_fixture.hpp"

namespace ov::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kSecondNs = 1'000'000'000;

// One synthetic access unit: parameter sets on keyframes, data that names the frame.
Bytes syntheticPayload(uint32_t id, bool keyframe, size_t size) {
    EncodedFrame f;
    if (keyframe)
        f.parameterSets = {Bytes{0x67, 0x42, uint8_t(id)}, Bytes{0x68, 0xCE}};
    f.data.resize(size);
    for (size_t i = 0; i < size; ++i)
        f.data[i] = uint8_t((i * 131 + id * 7) ^ (i >> 8));
    return serializeFrame(f);
}

class ClientStreaming : public ClientFixture {
  protected:
    void sendFrame(uint32_t id, bool keyframe, size_t size = 4000) {
        const uint64_t t = static_cast<uint64_t>(steadyNs());
        host.sendFrame(id, keyframe, syntheticPayload(id, keyframe, size), t - 3'000'000, t);
    }
};

TEST_F(ClientStreaming, FramesArriveWholeAndInOrder) {
    connect();
    for (uint32_t id = 0; id < 30; ++id)
        sendFrame(id, id % 10 == 0, 1000 + id * 500);
    ASSERT_TRUE(recorder.waitForFrames(30));
    const auto frames = recorder.frames();
    for (uint32_t id = 0; id < 30; ++id) {
        EXPECT_EQ(frames[id].header.frameId, id);
        EXPECT_EQ(frames[id].header.keyframe, id % 10 == 0);
        EXPECT_EQ(frames[id].payload, syntheticPayload(id, id % 10 == 0, 1000 + id * 500));
    }
}

TEST_F(ClientStreaming, DeltaFramesBeforeTheFirstKeyframeAreHeldBack) {
    connect();
    sendFrame(0, false);
    sendFrame(1, false);
    sendFrame(2, true);
    sendFrame(3, false);
    ASSERT_TRUE(recorder.waitForFrames(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].header.frameId, 2u);
    EXPECT_EQ(frames[1].header.frameId, 3u);
}

TEST_F(ClientStreaming, RefusedFrameDropsTheChainAndAsksForAKeyframe) {
    connect();
    ASSERT_TRUE(host.waitForPacket(PacketType::KeyframeRequest, 1));
    sendFrame(0, true);
    ASSERT_TRUE(recorder.waitForFrames(1));
    recorder.setAcceptFrames(false);
    sendFrame(1, false);
    ASSERT_TRUE(recorder.waitForFrames(2));
    recorder.setAcceptFrames(true);
    ASSERT_TRUE(host.waitForPacket(PacketType::KeyframeRequest, 2));
    sendFrame(2, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.frameCount(), 2u);
    sendFrame(3, true);
    ASSERT_TRUE(recorder.waitForFrames(3));
    EXPECT_EQ(recorder.frames()[2].header.frameId, 3u);
}

TEST_F(ClientStreaming, DecoderFailureAsksForOneKeyframePerInterval) {
    connect();
    ASSERT_TRUE(host.waitForPacket(PacketType::KeyframeRequest, 1));
    sendFrame(0, true);
    ASSERT_TRUE(recorder.waitForFrames(1));
    client->decodeFailed();
    client->decodeFailed();
    client->decodeFailed();
    ASSERT_TRUE(host.waitForPacket(PacketType::KeyframeRequest, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(host.packetsOf(PacketType::KeyframeRequest).size(), 2u);
    sendFrame(1, false);  // held back until a keyframe
    sendFrame(2, true);
    ASSERT_TRUE(recorder.waitForFrames(2));
    EXPECT_EQ(recorder.frames()[1].header.frameId, 2u);
    client->stop();
    EXPECT_NE(client->summary().find("keyframe requests 1\n"), std::string::npos);
}

TEST_F(ClientStreaming, StatisticsLineEverySecond) {
    connect();
    sendFrame(0, true);
    ASSERT_TRUE(recorder.waitForStats(2));
    for (const std::string& line : recorder.stats())
        EXPECT_TRUE(std::regex_match(line, statsLinePattern())) << '"' << line << '"';
    EXPECT_EQ(recorder.stats()[0].find("[relay]"), std::string::npos);
}

TEST_F(ClientStreaming, SummaryLeavesOutTheFirstSecondAndAHalf) {
    connect();
    ASSERT_TRUE(recorder.waitForStats(3));  // pongs for more than 1.5 s
    client->stop();
    const std::string text = client->summary();
    const std::regex shape(
        "end-to-end  avg +[-0-9.]+  p50 +[-0-9.]+  p95 +[-0-9.]+  max +[-0-9.]+ ms  \\(n=0\\)\n"
        "encode      avg   0.00  p50   0.00  p95   0.00  max   0.00 ms  \\(n=0\\)\n"
        "network     avg   0.00  p50   0.00  p95   0.00  max   0.00 ms  \\(n=0\\)\n"
        "rtt         avg +[0-9.]+  p50 +[0-9.]+  p95 +[0-9.]+  max +[0-9.]+ ms  "
        "\\(n=[1-9][0-9]*\\)\n"
        "FEC repairs 0 \xC2\xB7 NACKs 0 \xC2\xB7 skipped 0 \xC2\xB7 gave up 0 \xC2\xB7 "
        "keyframe requests 0\n"
        "delivered [0-9]+\\.[0-9]{2} Mbps \xC2\xB7 below 30 fps for [1-9][0-9]* s\n");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    // Pongs come every 250 ms; those of the first 1.5 s are not in the summary.
    const auto n = std::stoi(text.substr(text.rfind("(n=") + 3));
    EXPECT_LT(n, 12);
}

TEST_F(ClientStreaming, PresentedFramesFeedTheEndToEndSeries) {
    connect();
    ASSERT_TRUE(recorder.waitForStats(2));
    for (int i = 0; i < 5; ++i)
        client->framePresented(static_cast<uint64_t>(steadyNs()) - 20'000'000);
    ASSERT_TRUE(recorder.waitForStats(3));
    client->stop();
    const std::string text = client->summary();
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.substr(first.size() - 5), "(n=5)") << text;
}

TEST_F(ClientStreaming, FrameRateCountsPresentedFramesNotDeliveredOnes) {
    connect();
    sendFrame(0, true);
    for (uint32_t id = 1; id < 10; ++id)
        sendFrame(id, false);
    ASSERT_TRUE(recorder.waitForFrames(10));
    // Ten frames went to a decoder that showed none of them.
    const size_t before = recorder.stats().size();
    ASSERT_TRUE(recorder.waitForStats(before + 1));
    for (const std::string& line : recorder.stats())
        EXPECT_EQ(line.substr(0, 7), "  0 fps") << line;
    for (int i = 0; i < 7; ++i)
        client->framePresented(static_cast<uint64_t>(steadyNs()) - 20'000'000);
    const size_t presentedAt = recorder.stats().size();
    ASSERT_TRUE(recorder.waitForStats(presentedAt + 2));
    int counted = 0;
    const auto lines = recorder.stats();
    for (size_t i = presentedAt; i < lines.size(); ++i)
        counted += std::stoi(lines[i].substr(0, 3));
    EXPECT_EQ(counted, 7);
}

TEST_F(ClientStreaming, StatisticsLineGoesOnAtZeroWhileReconnecting) {
    connect();
    host.setAnswerPings(false);
    host.setAnswerHellos(false);
    clock.advance(3 * kSecondNs + 100'000'000);
    ASSERT_TRUE(recorder.waitForLog("Connection lost; reconnecting..."));
    const size_t lost = recorder.stats().size();
    ASSERT_TRUE(recorder.waitForStats(lost + 2));
    const auto lines = recorder.stats();
    for (size_t i = lost; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], statsLinePattern())) << lines[i];
        EXPECT_EQ(lines[i].substr(0, 18), "  0 fps   0.0 Mbps") << lines[i];
    }
    EXPECT_THAT(recorder.failures(), IsEmpty());
}

TEST_F(ClientStreaming, RequestsGoOutOnlyWhenConnected) {
    host.setAuthAnswer([](const Packet&) { return std::vector<Packet>{}; });
    start(lanConfig(host.target()));
    ASSERT_TRUE(host.waitForPacket(PacketType::Auth));
    client->requestScreen(1, 1);
    client->selectDisplay(9);
    InputEvent early;
    client->sendInput(early);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host.setAuthAnswer(ScriptedHost::acceptPin(kTestPin));
    ASSERT_TRUE(recorder.waitForConnected());

    client->requestScreen(-5, 70000);
    client->selectWindow(7);
    client->requestWindows();
    client->unlock("open sesame");
    client->sendPower(PowerCommand::Command3);
    client->selectDisplay(2);
    InputEvent key;
    key.kind = static_cast<uint8_t>(InputKind::Key);
    key.key = 0x41;
    key.down = true;
    key.modifiers = 3;
    client->sendInput(key);
    ASSERT_TRUE(host.waitForPacket(PacketType::Input));

    const auto screens = host.packetsOf(PacketType::ScreenRequest);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].screenWidth, 0);
    EXPECT_EQ(screens[0].screenHeight, 65535);
    ASSERT_EQ(host.packetsOf(PacketType::SelectWindow).size(), 1u);
    EXPECT_EQ(host.packetsOf(PacketType::SelectWindow)[0].windowId, 7u);
    EXPECT_EQ(host.packetsOf(PacketType::WindowListRequest).size(), 1u);
    EXPECT_EQ(host.packetsOf(PacketType::Unlock)[0].unlockText, "open sesame");
    EXPECT_EQ(host.packetsOf(PacketType::Power)[0].power, PowerCommand::Command3);
    const auto displays = host.packetsOf(PacketType::SelectDisplay);
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].displayIndex, 2u);
    const auto inputs = host.packetsOf(PacketType::Input);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].input, key);
}

TEST_F(ClientStreaming, ClipboardTextIsOfferedOnceConnected) {
    connect();
    client->sendClipboardText("hello from the viewer");
    ASSERT_TRUE(host.waitForPacket(PacketType::TransferOffer));
    const auto offers = host.packetsOf(PacketType::TransferOffer);
    EXPECT_EQ(offers[0].transferKind, 1);
    EXPECT_EQ(offers[0].transferSize, 21u);
}

TEST_F(ClientStreaming, ByeEndsTheSessionWithoutReconnecting) {
    struct Case {
        uint8_t reason;
        std::string text;
    };
    const Case cases[] = {
        {2, "The host is going to sleep, restart or shut down."},
        {1, "The host ended the session."},
        {0, "The host ended the session."},
    };
    for (const Case& c : cases) {
        ClientRecorder rec;
        ScriptedHost h;
        ClientSession s(lanConfig(h.target()), rec.callbacks(), {});
        s.start();
        ASSERT_TRUE(rec.waitForConnected());
        Packet bye;
        bye.type = static_cast<uint8_t>(PacketType::Bye);
        bye.byeReason = c.reason;
        h.send(bye);
        ASSERT_TRUE(rec.waitForFailure());
        EXPECT_THAT(rec.failures(), ElementsAre(c.text));
        const size_t hellos = h.hellos();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(h.hellos(), hellos);
        EXPECT_THAT(rec.reconnecting(), IsEmpty());
    }
}

TEST_F(ClientStreaming, PacketsForTheApplicationReachTheirCallbacks) {
    Monitor m;
    std::vector<std::string> seen;
    auto note = [&](std::string what) {
        std::lock_guard lock(m.mutex());
        seen.push_back(std::move(what));
        m.notify();
    };
    ClientSession::Callbacks c = recorder.callbacks();
    c.onDisplayList = [&](const std::vector<DisplayInfo>& d, uint32_t current) {
        note("displays " + std::to_string(d.size()) + " current " + std::to_string(current) + " " +
             d.at(0).name);
    };
    c.onHostFlag = [&](bool flag) { note(flag ? "flag on" : "flag off"); };
    c.onWindowList = [&](const std::vector<WindowInfo>& w) { note("window " + w.at(0).title); };
    c.onWakeInfo = [&](const std::string& id, const std::array<uint8_t, 6>& mac,
                       const std::vector<uint32_t>& addresses) {
        note("wake " + id + " " + std::to_string(mac[5]) + " " + std::to_string(addresses.at(0)));
    };
    c.onHostData = [&](const Bytes& data) { note("data " + std::to_string(data.size())); };
    ClientSession::Timing timing;
    timing.clock = clock.function();
    client = std::make_unique<ClientSession>(lanConfig(host.target()), c, nullptr, timing);
    client->start();
    ASSERT_TRUE(recorder.waitForConnected());

    Packet p;
    p.type = static_cast<uint8_t>(PacketType::DisplayList);
    p.displayIndex = 1;
    p.displays = {{1, 1920, 1080, "Main"}, {2, 1280, 1024, "Side"}};
    host.send(p);
    p = {};
    p.type = static_cast<uint8_t>(PacketType::HostFlag);
    p.hostFlag = true;
    host.send(p);
    p = {};
    p.type = static_cast<uint8_t>(PacketType::WindowList);
    p.windows = {{5, "Editor", "edit.exe"}};
    host.send(p);
    p = {};
    p.type = static_cast<uint8_t>(PacketType::WakeInfo);
    p.hardwareAddress = {1, 2, 3, 4, 5, 6};
    p.addresses = {0xC0A80114};
    host.send(p);
    p = {};
    p.type = static_cast<uint8_t>(PacketType::HostData);
    p.payload = {1, 2, 3};
    host.send(p);
    ASSERT_TRUE(m.waitUntil([&] { return seen.size() >= 5; }));
    const std::string id = formatHostId(host.identity().id);
    EXPECT_THAT(m.locked([&] { return seen; }),
                ElementsAre("displays 2 current 1 Main", "flag on", "window Editor",
                            "wake " + id + " 6 3232235796", "data 3"));
}

}  // namespace
}  // namespace ov::test

// A real host session and a real client session over loopback, with synthetic frames cut by
// fragmentFrame at 60 fps: by address, through a lossy or broken link, by host ID through
// the rendezvous server (directly or relayed) and through a signaling server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "crypto/host_id.hpp"
#include "session/e2e_test_support.hpp"
#include "signal/signal_message.hpp"
#include "tests/support/udp_fault_proxy.hpp"

namespace ov::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Covers the plain path by address: connect, get admitted, receive frames, read statistics. Frame
// ids must start at 0 and rise by one, so a lost, repeated or swapped frame fails at the exact
// index.
TEST_F(EndToEnd, ByAddressFramesArriveWholeAndInOrder) {
    startHost();
    startClient(clientConfig(host->target()));
    ASSERT_TRUE(viewer.waitForConnected());
    EXPECT_THAT(viewer.connected(), ElementsAre("direct " + host->target()));
    ASSERT_TRUE(host->waitForAdmissions(1));
    EXPECT_EQ(host->admitted()[0], "direct " + loopbackTarget(client->localPort()));
    ASSERT_TRUE(moreFrames(120));  // two seconds at 60 fps
    const auto received = viewer.frames();
    EXPECT_EQ(received[0].header.frameId, 0u);
    for (size_t i = 1; i < received.size(); ++i)
        ASSERT_EQ(received[i].header.frameId, received[i - 1].header.frameId + 1);
    expectUnbrokenChain();
    // The wait guarantees that back() below has a line to return.
    ASSERT_TRUE(viewer.waitForStats(2));
    const std::string line = viewer.stats().back();
    EXPECT_TRUE(std::regex_match(line, statsLinePattern())) << line;
    EXPECT_THAT(viewer.failures(), IsEmpty());
}

// Needs the host on its default port, so the test skips itself both when the host cannot start and
// when it started on another port.
TEST_F(EndToEnd, ByAddressWithoutAPort) {
    try {
        startHost(RecordedHost::lan(kTestPin, kDefaultHostPort));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "cannot start a host: " << e.what();
    }
    if (host->port() != kDefaultHostPort)
        GTEST_SKIP() << "UDP port 9000 is taken on this machine; the host fell back to "
                     << host->port();
    startClient(clientConfig("127.0.0.1"));
    ASSERT_TRUE(viewer.waitForConnected());
    EXPECT_THAT(viewer.connected(), ElementsAre("direct 127.0.0.1:9000"));
    ASSERT_TRUE(moreFrames(10));
}

// Five sessions with a wrong PIN each get the ordinary refusal. The sixth brings the right PIN and
// is turned away by the lock those five caused, and the host admits nobody throughout.
TEST_F(EndToEnd, WrongPinThenLockout) {
    startHost();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Declared before the session so that it is destroyed after it: the session's callbacks
        // write into this recorder through a raw pointer.
        ClientRecorder rec;
        ClientSession s(clientConfig(host->target(), "", "000000"), rec.callbacks(), {});
        s.start();
        ASSERT_TRUE(rec.waitForFailure());
        // The attempt that starts the lock is still told only that the PIN was wrong.
        EXPECT_THAT(rec.failures(), ElementsAre("Wrong PIN.")) << attempt;
    }
    startClient(clientConfig(host->target()));  // the right PIN, too late
    ASSERT_TRUE(viewer.waitForFailure());
    EXPECT_THAT(viewer.failures(), ElementsAre("Too many wrong PINs: host locked for 30 s."));
    EXPECT_TRUE(host->admitted().empty());
}

// The client asks for a freshly generated ID, while the scripted signaling answer points at a real
// host with a different identity. The client reaches that host and must refuse it, naming both
// IDs.
TEST_F(EndToEnd, ImpersonatorFoundThroughTheServerIsRefused) {
    startHost();
    const Identity expected = generateIdentity();
    // 70000 is above 65535, the largest UDP port, so this text names no usable endpoint.
    setEnvironment("ORVANE_STUN", "127.0.0.1:70000");
    const std::string answer = makeClientAnswer({host->target()});
    // The script is called with an empty string before the client has sent anything and replies
    // "ready"; whatever the client sends after that gets the prepared answer.
    FakeSignaling signaling([answer](const std::string&, const std::string& sent) {
        if (sent.empty())
            return std::vector<std::string>{makeReady()};
        return std::vector<std::string>{answer};
    });
    startClient(clientConfig(formatHostId(expected.id), "wss://signal.test"),
                signaling.connector());
    ASSERT_TRUE(viewer.waitForFailure());
    EXPECT_THAT(
        viewer.failures(),
        ElementsAre("Host identity check failed: ID mismatch: expected " + expected.id + ", got " +
                    host->session().identity().id + ". Possible impersonation, not connecting."));
    EXPECT_TRUE(host->admitted().empty());
}

TEST_F(EndToEnd, HostEndingTheSessionIsFinal) {
    startHost();
    startClient(clientConfig(host->target()));
    ASSERT_TRUE(viewer.waitForConnected());
    ASSERT_TRUE(moreFrames(5));
    host->session().disconnect();
    ASSERT_TRUE(viewer.waitForFailure());
    EXPECT_THAT(viewer.failures(), ElementsAre("The host ended the session."));
    // Gives an unwanted reconnect time to show. Without the pause the two checks below could pass
    // simply because they ran too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(host->admitted().size(), 1u);
    EXPECT_THAT(viewer.reconnecting(), IsEmpty());
}

// Counters of a statistics line: FEC repairs, NACKs, skipped.
std::array<int, 3> countersOf(const std::string& line) {
    std::smatch m;
    // The whole line has to match, not just a part of it. A line of another shape yields -1 for
    // all three counters, which fails the callers' greater-than-zero checks instead of throwing in
    // stoi.
    if (!std::regex_match(line, m, statsLinePattern()))
        return {-1, -1, -1};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

TEST_F(EndToEnd, TenPercentLossIsRepairedOrSkippedToAKeyframe) {
    startHost();
    UdpFaultProxy proxy(host->endpoint(), 7);
    proxy.setFaults({.dropPercent = 10});
    // The client is given the proxy's port instead of the host's, so its traffic with the host
    // crosses the lossy link.
    startClient(clientConfig(loopbackTarget(proxy.endpoint().port)));
    ASSERT_TRUE(viewer.waitForConnected());
    ASSERT_TRUE(moreFrames(180));  // three seconds of video
    expectUnbrokenChain();
    // Asks for one line more than there are now, so the counters come from a line written after
    // the lossy video rather than an old one.
    const size_t lines = viewer.stats().size();
    ASSERT_TRUE(viewer.waitForStats(lines + 1));
    const auto counters = countersOf(viewer.stats().back());
    EXPECT_GT(counters[0], 0) << viewer.stats().back();  // FEC repairs
    EXPECT_GT(counters[1], 0) << viewer.stats().back();  // NACKs
    // Shows that the proxy really dropped datagrams towards the client, so the repairs above had a
    // cause.
    EXPECT_GT(proxy.counters(Direction::ToClient).dropped, 0u);
    EXPECT_THAT(viewer.failures(), IsEmpty());
}

// The link goes dead long enough for the client to notice, then comes back. The client must return
// by itself on the same path, be admitted a second time and go on with an unbroken chain of
// frames.
TEST_F(EndToEnd, FourSecondCutReconnects) {
    startHost();
    UdpFaultProxy proxy(host->endpoint(), 3);
    startClient(clientConfig(loopbackTarget(proxy.endpoint().port)));
    ASSERT_TRUE(viewer.waitForConnected());
    ASSERT_TRUE(moreFrames(30));
    // Four seconds, given in nanoseconds.
    proxy.cutFor(4'000'000'000);
    ASSERT_TRUE(viewer.waitForLog("Connection lost; reconnecting..."));
    const std::string path = "direct " + loopbackTarget(proxy.endpoint().port);
    ASSERT_TRUE(viewer.waitForLog("Reconnected (" + path + ", end-to-end encrypted)"));
    const size_t before = viewer.frameCount();
    ASSERT_TRUE(viewer.waitForFrames(before + 30));
    // One outage gives two events, true when reconnecting begins and false when it ends.
    ASSERT_TRUE(viewer.waitForReconnecting(2));
    EXPECT_THAT(viewer.reconnecting(), ElementsAre("true", "false"));
    EXPECT_THAT(viewer.connected(), ElementsAre(path));  // the first connection only
    EXPECT_EQ(frames.admissions(), 2);
    // The host counts from 0 again for the new admission; the viewer follows from its keyframe.
    const auto received = viewer.frames();
    EXPECT_EQ(received[before].header.frameId, 0u);
    EXPECT_TRUE(received[before].header.keyframe);
    expectUnbrokenChain();
    EXPECT_THAT(viewer.failures(), IsEmpty());
}

// An admitted viewer loses its link while the host is locked by somebody else's wrong PINs. A lock
// is final for a new client, as WrongPinThenLockout shows, but here it may only delay the return.
TEST_F(EndToEnd, LockByOthersDuringAStallDoesNotEndTheAdmittedViewer) {
    startHost();
    UdpFaultProxy proxy(host->endpoint(), 5);
    startClient(clientConfig(loopbackTarget(proxy.endpoint().port)));
    ASSERT_TRUE(viewer.waitForConnected());
    for (int attempt = 0; attempt < 5; ++attempt) {  // someone else guesses and locks the host
        ClientRecorder rec;
        // Goes to the host directly and not through the proxy, so only the viewer is hit by the
        // cut that follows.
        ClientSession s(clientConfig(host->target(), "", "000000"), rec.callbacks(), {});
        s.start();
        ASSERT_TRUE(rec.waitForFailure());
    }
    proxy.cutFor(4'000'000'000);
    ASSERT_TRUE(viewer.waitForLog("Connection lost; reconnecting..."));
    // The viewer keeps trying through the lock (or is let in again); it is not ended by it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Either outcome ends the loop: a retry that was refused because of the lock, or a completed
    // reconnect. A failure or 30 seconds without either ends the test at once.
    while (viewer.logStarting("Reconnecting... (Too many wrong PINs: host locked for ").empty() &&
           viewer.logStarting("Reconnected (").empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "neither retried nor let in";
        ASSERT_THAT(viewer.failures(), IsEmpty());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the first back-off
    EXPECT_THAT(viewer.failures(), IsEmpty());
}

}  // namespace
}  // namespace ov::test

// Files from a viewer to a host side, in this process over loopback: the viewer's texts as
// the file goes, the file in the host's receive folder and the host's notice, and refusals
// (files off, control off) and unreadable files reported back and counted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "app/app_test_support.hpp"
#include "app/viewer_core.hpp"
#include "session/host_test_support.hpp"
#include "session/scripted_host.hpp"
#include "transfer/receive_folder.hpp"
#include "transfer/transfer_test_fixture.hpp"

namespace {

// Takes every access unit and gives no picture: these tests look at files only.
class NoPictures : public ov::VideoDecoder {
  public:
    bool decode(const ov::EncodedFrame&, ov::Picture&) override { return false; }
};

// Collects the viewer's progress and failure texts in two lists under one monitor, so that a test
// can wait for a text and then look at the order in which the texts came.
class FileTexts {
  public:
    ViewerNotices notices() {
        ViewerNotices n;
        n.connected = [this](const std::string&) { monitor_.change([&] { connected_ = true; }); };
        n.fileProgress = [this](const std::string& t) {
            monitor_.change([&] { texts_.push_back(t); });
        };
        n.fileFailed = [this](const std::string& t) {
            monitor_.change([&] { failed_.push_back(t); });
        };
        return n;
    }
    // Looks in both lists for the whole text, not a part of it: "Sent report.pdf" is not matched
    // by a progress line that names the same file.
    bool waitFor(const std::string& text) {
        return monitor_.waitUntil(
            [&] { return contains(texts_, text) || contains(failed_, text); });
    }
    bool waitForConnected() {
        return monitor_.waitUntil([&] { return connected_; });
    }
    std::vector<std::string> texts() {
        return monitor_.locked([&] { return texts_; });
    }
    std::vector<std::string> failed() {
        return monitor_.locked([&] { return failed_; });
    }

  private:
    static bool contains(const std::vector<std::string>& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    }
    ov::test::Monitor monitor_;
    std::vector<std::string> texts_;
    std::vector<std::string> failed_;
    bool connected_ = false;
};

// A test may call start several times, resetting the viewer and then the host in between; the
// folders and the host's notices carry over from one round to the next.
class ViewerFilesTest : public ::testing::Test {
  protected:
    ~ViewerFilesTest() override {
        viewer.reset();
        host.reset();
    }

    // Both switches belong to the host; the viewer's settings are the same in every round. The
    // host starts first because the viewer's target needs its port.
    void start(bool acceptFiles, bool allowControl) {
        HostController::Config config = apptest::lanHostConfig(ov::test::kTestPin);
        config.acceptFiles = acceptFiles;
        config.allowControl = allowControl;
        config.receiveFolder = receiveFolder;
        host = std::make_unique<HostController>(
            std::move(config), apptest::scriptedHostPlatform(screen, encoder, clock),
            hostNotices.notices());
        host->start();
        ViewerCore::Config viewerConfig;
        viewerConfig.target = "127.0.0.1:" + std::to_string(host->localPort());
        viewerConfig.pin = ov::test::kTestPin;
        ViewerPlatform platform;
        platform.createDecoder = [] { return std::make_unique<NoPictures>(); };
        // Replaced only while no viewer holds callbacks into the old object. Fresh lists matter
        // too: an earlier round's refusal text would satisfy the next wait at once.
        texts = std::make_unique<FileTexts>();  // the previous viewer is gone
        viewer = std::make_unique<ViewerCore>(std::move(viewerConfig), texts->notices(), platform);
        viewer->start();
    }

    std::string sourceFile(const std::string& name, const std::string& bytes) {
        const std::string path = source.file(name);
        ov::test::writeAll(path, bytes);
        return path;
    }

    ov::test::TempFolder source;
    ov::test::TempFolder target;
    // Built from target, which must therefore be declared above it. The test does not create the
    // Downloads folder itself, so its existence shows whether the host did.
    std::string receiveFolder = ov::pathInFolder(ov::test::utf8(target.path()), "Downloads");
    apptest::PassClock clock;
    apptest::ScriptedScreen screen{clock};
    apptest::RecordingEncoder encoder;
    apptest::NoticeLog hostNotices;
    std::unique_ptr<FileTexts> texts;
    std::unique_ptr<HostController> host;
    std::unique_ptr<ViewerCore> viewer;
};

TEST_F(ViewerFilesTest, AFileArrivesInTheReceiveFolderAndBothSidesSaySo) {
    start(true, true);
    const std::string bytes = ov::test::randomBytes(600'000, 5);
    viewer->sendFile(sourceFile("report.pdf", bytes));
    ASSERT_TRUE(texts->waitFor("Sent report.pdf")) << ::testing::PrintToString(texts->texts());
    const std::vector<std::string> seen = texts->texts();
    EXPECT_EQ(seen.front(), "Sending report.pdf: 0 %");
    // Skips the first text, checked above, and the last, the "Sent" line: with four texts it looks
    // at indexes 1 and 2.
    for (size_t i = 1; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i].rfind("Sending report.pdf: ", 0), 0u) << seen[i];
    // Read without waiting, so the file must have left the pending count before "Sent" is
    // reported.
    EXPECT_EQ(viewer->files().pending(), 0u);
    EXPECT_EQ(viewer->files().failedCount(), 0u);

    // The host gives the same sentence twice: as a status, and as a debug line with the prefix and
    // a line end.
    const std::string arrival = "Received report.pdf in " + receiveFolder;
    ASSERT_TRUE(hostNotices.waitForStatus(arrival));
    EXPECT_TRUE(hostNotices.waitForDebug(std::string(kDebugPrefix) + arrival + "\n"));
    EXPECT_TRUE(hostNotices.waitForDebug(std::string(kDebugPrefix) +
                                         "receiving file \"report.pdf\" (600000 bytes) into " +
                                         receiveFolder + "\n"));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 600,000 bytes.
    EXPECT_TRUE(ov::test::readAll(ov::pathInFolder(receiveFolder, "report.pdf")) == bytes);
}

TEST_F(ViewerFilesTest, RefusedAndUnreadableFilesAreReportedAndCounted) {
    struct Case {
        bool acceptFiles;
        bool allowControl;
        std::string why;
    };
    // Each row turns off one switch and leaves the other on, so the reason given can come from
    // that switch alone.
    const Case cases[] = {
        {false, true, "receiving files is off"},
        {true, false, "control is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        start(c.acceptFiles, c.allowControl);
        viewer->sendFile(sourceFile("notes.txt", "twelve bytes"));
        // The viewer's text is the same for both refusals; the reason appears in the host's debug
        // line, which also tells the rounds apart in the notices kept between them.
        ASSERT_TRUE(texts->waitFor("notes.txt was refused by the other side"));
        EXPECT_TRUE(hostNotices.waitForDebug(
            std::string(kDebugPrefix) + "refused file \"notes.txt\" (12 bytes): " + c.why + "\n"));
        EXPECT_EQ(viewer->files().pending(), 0u);
        EXPECT_EQ(viewer->files().failedCount(), 1u);
        // A refusal must come before the host makes its receive folder.
        EXPECT_FALSE(std::filesystem::exists(ov::test::fsPath(receiveFolder)));
        // The viewer goes first, since the next start replaces the texts its callbacks write to.
        viewer.reset();
        host.reset();
    }
    // Both switches are on now, so the failure can only come from reading the file, whose path is
    // named but never written.
    start(true, true);
    const std::string missing = source.file("gone.txt");
    viewer->sendFile(missing);
    ASSERT_TRUE(texts->waitFor("Cannot read " + missing));
    // One, not three: the count belongs to the new viewer and leaves out the two refusals before.
    EXPECT_EQ(viewer->files().failedCount(), 1u);
    EXPECT_EQ(viewer->files().pending(), 0u);
}

// A host that falls silent while a file is on its way (this one never answers the offer):
// the session drops its transfers with the connection, and the viewer says the file failed.
TEST(ViewerFiles, AFileOnItsWayFailsWhenTheConnectionIsLost) {
    ov::test::ScriptedHost scripted;
    ov::test::TempFolder source;
    const std::string file = source.file("big.bin");
    ov::test::writeAll(file, std::string(100'000, 'x'));
    ViewerCore::Config config;
    config.target = scripted.target();
    config.pin = ov::test::kTestPin;
    // Keeps the attempts to reconnect to one second, so the viewer does not go on trying for long
    // after the host falls silent.
    config.reconnectWindowSeconds = 1;
    ViewerPlatform platform;
    platform.createDecoder = [] { return std::make_unique<NoPictures>(); };
    // Declared before the viewer, so it is destroyed after it and the callbacks never outlive the
    // lists.
    FileTexts texts;
    ViewerCore viewer(std::move(config), texts.notices(), platform);
    viewer.start();
    ASSERT_TRUE(texts.waitForConnected());
    viewer.sendFile(file);
    // Counted as soon as sendFile returns, and it stays pending because the offer gets no answer.
    EXPECT_EQ(viewer.files().pending(), 1u);
    scripted.setDeaf(true);
    ASSERT_TRUE(texts.waitFor("Connection lost: a file was not sent"));
    // The lost file moves from pending to failed and is counted once, just like a refused one.
    EXPECT_EQ(viewer.files().pending(), 0u);
    EXPECT_EQ(viewer.files().failedCount(), 1u);
}

}  // namespace

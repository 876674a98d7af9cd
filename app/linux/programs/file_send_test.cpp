// Files from orvane-view to orvane-host, end to end over loopback while the test pattern
// streams: a file sent with --send arrives byte for byte in the receive folder, a second file
// of the same name arrives beside it under a new name, and a refused file is reported to the
// viewer, which then exits 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/linux/process_test_support.hpp"

namespace {

using programtest::Process;
using programtest::TempFolder;

constexpr const char* kPin = "582014";
// A multiple of 8, so randomBytes fills it to the end: 20,971,520 bytes are 2,621,440 words.
constexpr size_t kBigFileBytes = 20 * 1024 * 1024;
// The viewer's own limit; --exit-after-send ends it far sooner.
constexpr int kViewerSeconds = 120;

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    // Only whole words of 8 bytes are written. With a size of 20 the loop fills bytes 0 to 15, and
    // the last four stay zero.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t word = rng();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// The stream is a temporary that is flushed and closed at the end of the statement, so a program
// started next can read the whole file.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A test calls startHost first, which picks the port and creates the receive folder, and then
// send, which needs both. After send, viewer still holds the finished process for checks on its
// output.
class FileSendTest : public ::testing::Test {
  protected:
    void startHost(const std::vector<std::string>& extra) {
        // An existing folder is no error here, so a test may start several hosts one after
        // another.
        std::filesystem::create_directories(receive);
        port = programtest::freePort(SOCK_DGRAM);
        std::vector<std::string> args{
            "--synthetic",           "--port",        std::to_string(port), "--pin", kPin, "--key",
            folder.file("host.key"), "--receive-dir", receive.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        host = std::make_unique<Process>(
            OV_HOST_PROGRAM, args, folder.path(), "host",
            std::map<std::string, std::string>{{"ORVANE_SERVER", ""}, {"DISPLAY", ""}});
        ASSERT_TRUE(host->waitForLine("Offline: LAN only")) << host->output();
    }

    // Sends the files with --exit-after-send; the viewer's exit code.
    int send(const std::vector<std::filesystem::path>& files, const std::string& name) {
        std::vector<std::string> args{"127.0.0.1:" + std::to_string(port),
                                      "--pin",
                                      kPin,
                                      "--headless",
                                      "--seconds",
                                      std::to_string(kViewerSeconds),
                                      "--exit-after-send"};
        for (const auto& file : files) {
            args.push_back("--send");
            args.push_back(file.string());
        }
        // The name also names the output files in the folder, so two runs in one test keep their
        // outputs apart by using different names.
        viewer = std::make_unique<Process>(
            OV_VIEW_PROGRAM, args, folder.path(), name,
            std::map<std::string, std::string>{{"ORVANE_SERVER", ""}, {"DISPLAY", ""}});
        // The viewer ends itself after kViewerSeconds at the latest; kWait on top allows for
        // starting and stopping. A timeout is a test failure here, not just an odd exit code.
        EXPECT_TRUE(viewer->waitExit(std::chrono::seconds(kViewerSeconds) + programtest::kWait))
            << viewer->output();
        return viewer->exitCode();
    }

    // Directory iteration has no set order, so the names are sorted to compare with a fixed list.
    std::vector<std::string> received() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(receive))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder;
    // Initialised from folder, which must therefore be declared before it.
    std::filesystem::path receive = folder.path() / "Downloads";
    uint16_t port = 0;
    std::unique_ptr<Process> host;
    std::unique_ptr<Process> viewer;
};

TEST_F(FileSendTest, ArrivesByteIdenticalAndASecondOfTheSameNameGetsANewName) {
    startHost({});
    const std::filesystem::path big = folder.path() / "report.pdf";
    const std::string bytes = randomBytes(kBigFileBytes, 21);
    writeFile(big, bytes);
    ASSERT_EQ(send({big}, "view1"), 0) << viewer->output();
    const std::string out = viewer->out();
    EXPECT_NE(out.find("Sending report.pdf: 0 %\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Sent report.pdf\n"), std::string::npos) << out;
    // The viewer's exit code speaks for its own side only, so the host's line is awaited before
    // the received file is read.
    ASSERT_TRUE(host->waitForLine("Received report.pdf in " + receive.string())) << host->output();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 20 MiB strings on a mismatch.
    EXPECT_TRUE(programtest::readFile(receive / "report.pdf") == bytes);

    // Another file of that name from another folder: the first stays as it was.
    std::filesystem::create_directories(folder.path() / "other");
    const std::filesystem::path second = folder.path() / "other" / "report.pdf";
    writeFile(second, "the second report");
    // The same host serves a second session, with the first file still in its folder.
    ASSERT_EQ(send({second}, "view2"), 0) << viewer->output();
    ASSERT_TRUE(host->waitForLine("Received report (1).pdf in " + receive.string()))
        << host->output();
    // The space in "report (1).pdf" sorts before the dot in "report.pdf". Comparing the full list
    // also shows that no partial or temporary file is left behind.
    EXPECT_EQ(received(), (std::vector<std::string>{"report (1).pdf", "report.pdf"}));
    EXPECT_EQ(programtest::readFile(receive / "report (1).pdf"), "the second report");
    EXPECT_TRUE(programtest::readFile(receive / "report.pdf") == bytes);
}

TEST_F(FileSendTest, ARefusedFileIsReportedToTheViewer) {
    struct Case {
        std::vector<std::string> hostOptions;
        std::string why;
    };
    // Each option turns files away for a different reason, and why must match the text that the
    // host logs.
    const std::vector<Case> cases = {
        {{"--no-files"}, "receiving files is off"},
        {{"--no-control"}, "control is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        startHost(c.hostOptions);
        const std::filesystem::path file = folder.path() / "notes.txt";
        writeFile(file, "twelve bytes");
        // The viewer reports the refusal in general words and exits 1; the exact reason is looked
        // for in the host's log below.
        EXPECT_EQ(send({file}, "refused"), 1) << viewer->output();
        EXPECT_NE(viewer->output().find("notes.txt was refused by the other side"),
                  std::string::npos)
            << viewer->output();
        // The size comes from the text written above: "twelve bytes" is itself 12 characters long.
        const std::string line = "[host] refused file \"notes.txt\" (12 bytes): " + c.why;
        EXPECT_NE(host->err().find(line), std::string::npos) << host->output();
        EXPECT_TRUE(received().empty());
        // Lets go of this host before the next case starts another with the same name, folder and
        // key file.
        host.reset();
    }
}

}  // namespace

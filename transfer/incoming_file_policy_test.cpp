#include "transfer/incoming_file_policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "transfer/receive_folder.hpp"
#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

using test::TempFolder;

TEST(IncomingFilePolicy, RefusesWithTheReasonInTheLogLine) {
    TempFolder temp;
    const std::string folder = temp.file("Downloads");
    struct Case {
        bool acceptFiles;
        bool controlAllowed;
        std::string folder;
        std::string name;
        std::string why;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {true, true, folder, "report.pdf", ""},
        {false, true, folder, "report.pdf", "receiving files is off"},
        {true, false, folder, "report.pdf", "control is not allowed"},
        {false, false, folder, "report.pdf", "receiving files is off"},
        {true, true, "", "report.pdf", "no folder to receive into"},
        // What the engine's sanitising never hands over must still not become a path.
        {true, true, folder, "../report.pdf", "not a usable file name"},
        {true, true, folder, "..\\report.pdf", "not a usable file name"},
        {true, true, folder, "..", "not a usable file name"},
        {true, true, folder, "", "not a usable file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.why);
        const IncomingFilePolicy policy(c.acceptFiles, c.folder);
        const IncomingFileChoice choice = policy.choose(c.name, 1234, c.controlAllowed);
        if (c.why.empty()) {
            EXPECT_EQ(choice.path, pathInFolder(folder, "report.pdf"));
            EXPECT_EQ(choice.logLine, "receiving file \"report.pdf\" (1234 bytes) into " + folder);
        } else {
            EXPECT_EQ(choice.path, "");
            EXPECT_EQ(choice.logLine, "refused file \"" + c.name + "\" (1234 bytes): " + c.why);
        }
    }
}

TEST(IncomingFilePolicy, MakesAMissingFolderAndRefusesWhenItCannot) {
    TempFolder temp;
    const std::string nested = pathInFolder(temp.file("a"), "Downloads");
    const IncomingFilePolicy policy(true, nested);
    EXPECT_NE(policy.choose("x.txt", 1, true).path, "");
    EXPECT_TRUE(std::filesystem::is_directory(test::fsPath(nested)));

    // A file where the folder should be.
    const std::string blocked = temp.file("blocked");
    test::writeAll(blocked, "not a folder");
    const IncomingFileChoice choice = IncomingFilePolicy(true, blocked).choose("x.txt", 1, true);
    EXPECT_EQ(choice.path, "");
    EXPECT_EQ(choice.logLine,
              "refused file \"x.txt\" (1 bytes): cannot create the folder " + blocked);
}

TEST(IncomingFilePolicy, ArrivalTextNamesTheFileAsCreatedAndTheFolder) {
    const IncomingFilePolicy policy(true, "/home/u/Downloads");
    EXPECT_EQ(policy.arrivalText("/home/u/Downloads/report (1).pdf"),
              "Received report (1).pdf in /home/u/Downloads");
    EXPECT_EQ(IncomingFilePolicy(true, "C:\\Users\\u\\Downloads")
                  .arrivalText("C:\\Users\\u\\Downloads\\report.pdf"),
              "Received report.pdf in C:\\Users\\u\\Downloads");
}

// Two real engines, the receiving one asking the policy: what a hostile or careless sender
// names arrives inside the folder, a name taken gets a numbered one, and an offer while files
// are off is refused with the engine's refusal at the sender.
class PolicyThroughEngines : public ::testing::Test {
  protected:
    void run(const IncomingFilePolicy& policy, bool controlAllowed,
             const std::vector<std::pair<std::string, std::string>>& files) {
        test::FakeClock clock;
        test::TestLink link(clock, {}, 7);
        TransferEngine::Callbacks senderCallbacks = sender_.callbacks(nullptr);
        TransferEngine::Callbacks receiverCallbacks = receiver_.callbacks(nullptr);
        receiverCallbacks.incomingFile = [&](const std::string& name, uint64_t size) {
            IncomingFileChoice choice = policy.choose(name, size, controlAllowed);
            log_.push_back(choice.logLine);
            return choice.path;
        };
        TransferEngine a(link.sender(0), senderCallbacks, clock.function(), 1);
        TransferEngine b(link.sender(1), receiverCallbacks, clock.function(), 99);
        link.attach(a, b);
        size_t ended = 0;
        for (const auto& [name, bytes] : files) {
            const std::string path = source_.file(name);
            test::writeAll(path, bytes);
            ASSERT_TRUE(a.sendFile(path));
            ASSERT_TRUE(link.runUntil([&] { return a.outgoingCount() == 0; }, 10'000));
            ++ended;
        }
        EXPECT_EQ(ended, files.size());
    }

    TempFolder source_;
    TempFolder target_;
    test::Events sender_;
    test::Events receiver_;
    std::vector<std::string> log_;
};

TEST_F(PolicyThroughEngines, ATakenNameGetsANumberedOne) {
    const IncomingFilePolicy policy(true, test::utf8(target_.path()));
    const std::string first = test::randomBytes(5000, 1);
    const std::string second = test::randomBytes(3000, 2);
    run(policy, true, {{"report.pdf", first}, {"report.pdf", second}});
    EXPECT_EQ(target_.list(), (std::vector<std::string>{"report (1).pdf", "report.pdf"}));
    EXPECT_EQ(test::readAll(target_.file("report.pdf")), first);
    EXPECT_EQ(test::readAll(target_.file("report (1).pdf")), second);
    EXPECT_EQ(sender_.errors, std::vector<std::string>{});
}

// Offers played by hand, as a hostile peer would send them: names that sanitise to nothing
// land inside the folder as "file", "file (1)", ..., and nothing is written anywhere else.
TEST(IncomingFilePolicyOffers, NamesThatSanitiseToNothingBecomeFileInTheFolder) {
    TempFolder root;
    const std::string folder = pathInFolder(test::utf8(root.path()), "Downloads");
    const IncomingFilePolicy policy(true, folder);
    test::PacketRecorder peer;
    std::vector<std::string> log;
    std::vector<std::string> received;
    TransferEngine::Callbacks callbacks;
    callbacks.incomingFile = [&](const std::string& name, uint64_t size) {
        IncomingFileChoice choice = policy.choose(name, size, true);
        log.push_back(choice.logLine);
        return choice.path;
    };
    callbacks.fileReceived = [&](const std::string& path) { received.push_back(path); };
    test::FakeClock clock;
    TransferEngine engine(peer.function(), callbacks, clock.function(), 1);
    const std::vector<std::string> names = {"../..", "..\\..\\ ", "...", " . . ", "/"};
    uint32_t id = 100;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        engine.handlePacket(test::offerPacket(id, kTransferKindFile, 2, name));
        engine.handlePacket(test::dataPacket(id, 0, "ok"));
        ++id;
    }
    ASSERT_EQ(received.size(), names.size());
    EXPECT_EQ(received.front(), pathInFolder(folder, "file"));
    EXPECT_EQ(received.back(), pathInFolder(folder, "file (4)"));
    for (const std::string& line : log)
        EXPECT_EQ(line, "receiving file \"file\" (2 bytes) into " + folder);
    EXPECT_EQ(root.list(), std::vector<std::string>{"Downloads"});  // and nothing else
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(test::fsPath(folder)),
                            std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size()));
    EXPECT_EQ(test::readAll(pathInFolder(folder, "file (2)")), "ok");
}

TEST_F(PolicyThroughEngines, FilesOffIsTheEnginesRefusalAtTheSender) {
    run(IncomingFilePolicy(false, test::utf8(target_.path())), true, {{"report.pdf", "abc"}});
    run(IncomingFilePolicy(true, test::utf8(target_.path())), false, {{"notes.txt", "abc"}});
    EXPECT_EQ(sender_.errors,
              (std::vector<std::string>{"report.pdf was refused by the other side",
                                        "notes.txt was refused by the other side"}));
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "refused file \"report.pdf\" (3 bytes): receiving files is off",
                        "refused file \"notes.txt\" (3 bytes): control is not allowed"}));
    EXPECT_TRUE(target_.list().empty());
}

}  // namespace
}  // namespace ov

/*
 * Checks the folder rules in two ways: the path rules on plain strings, and the folder creation on
 * a real disk inside a temporary folder. The user's own Downloads folder is only looked up, so its
 * test depends on the system it runs on.
 */
#include "transfer/receive_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

TEST(ReceiveFolder, LinuxRuleTakesAnAbsoluteXdgFolderElseHomeDownloads) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // An unset and an empty home both give an empty result; joining an empty home would yield the
    // relative path "Downloads".
    const Case cases[] = {
        {"/data/dl", "/home/u", "/data/dl"},
        {nullptr, "/home/u", pathInFolder("/home/u", "Downloads")},
        {"", "/home/u", pathInFolder("/home/u", "Downloads")},
        {"dl", "/home/u", pathInFolder("/home/u", "Downloads")},  // relative: ignored
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(downloadsFolderFrom(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

TEST(ReceiveFolder, PathInFolderAddsOneSeparator) {
#ifdef _WIN32
    EXPECT_EQ(pathInFolder("C:\\Users\\u\\Downloads", "a.txt"), "C:\\Users\\u\\Downloads\\a.txt");
    EXPECT_EQ(pathInFolder("C:\\", "a.txt"), "C:\\a.txt");
    // On Windows a trailing forward slash counts as a separator too, so no backslash is added.
    EXPECT_EQ(pathInFolder("C:/dl/", "a.txt"), "C:/dl/a.txt");
#else
    EXPECT_EQ(pathInFolder("/home/u/Downloads", "a.txt"), "/home/u/Downloads/a.txt");
    EXPECT_EQ(pathInFolder("/", "a.txt"), "/a.txt");
#endif
}

TEST(ReceiveFolder, MakeFolderCreatesParentsAndAcceptsAnExistingOne) {
    test::TempFolder temp;
    const std::string nested = pathInFolder(pathInFolder(temp.file("a"), "b"), "Downloads");
    EXPECT_TRUE(makeFolder(nested));
    EXPECT_TRUE(std::filesystem::is_directory(test::fsPath(nested)));
    // The second call has nothing left to create and must still return true.
    EXPECT_TRUE(makeFolder(nested));
    EXPECT_FALSE(makeFolder(""));
}

TEST(ReceiveFolder, UserDownloadsFolderIsAnAbsolutePath) {
    const std::string folder = userDownloadsFolder();
    // An empty result is a permitted answer, so the test is skipped instead of failing.
    if (folder.empty())
        GTEST_SKIP() << "the system names no Downloads folder here";
    EXPECT_TRUE(test::fsPath(folder).is_absolute()) << folder;
#ifdef _WIN32
    EXPECT_EQ(test::fsPath(folder).filename(), "Downloads");
#endif
}

}  // namespace
}  // namespace ov

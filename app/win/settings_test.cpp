/*
 * Checks the settings functions against real files. With the fixture, a test either lays down raw
 * text and reads it through the functions, or writes through them and looks at the bytes on disk
 * as well. The two tests at the end do without the fixture: one uses the account's real settings
 * folder, the other only computes paths.
 */
#include "app/win/settings.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "base/win/wide_text.hpp"

namespace ovwin {
namespace {

// A settings file of its own in the temporary folder, removed afterwards.
class SettingsFileTest : public ::testing::Test {
  protected:
    SettingsFileTest() {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id keep tests, and runs going on at the same time, from
        // sharing a file.
        file_ = std::wstring(folder) + L"orvane-settings-" + toWide(info->name()) + L"-" +
                std::to_wstring(GetCurrentProcessId()) + L".ini";
        // A process id can come round again, and the checks that expect no file need the path to
        // be free.
        DeleteFileW(file_.c_str());
    }
    ~SettingsFileTest() override { DeleteFileW(file_.c_str()); }

    // Replaces the whole file, so keys from an earlier step are gone. Binary mode keeps "\r\n" as
    // given, and the temporary stream closes at the end of the statement, before the next read.
    void writeRaw(const std::string& text) {
        std::ofstream(file_.c_str(), std::ios::binary) << text;
    }
    // What is on disk; WritePrivateProfileStringW keeps ASCII files in one byte per character.
    std::string readRaw() {
        std::ifstream in(file_.c_str(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // A full path, because the profile calls look for a bare file name in the Windows folder.
    std::wstring file_;
};

TEST_F(SettingsFileTest, AllowControlIsOnUnlessItIsZero) {
    EXPECT_TRUE(readAllowControl(file_));  // no file
    writeRaw("[client]\r\nlastTarget=x\r\n");
    EXPECT_TRUE(readAllowControl(file_));  // no key
    writeRaw("[host]\r\nallowControl=0\r\n");
    EXPECT_FALSE(readAllowControl(file_));
    // 7 shows that the rule is "not zero" rather than "equal to 1".
    writeRaw("[host]\r\nallowControl=7\r\n");
    EXPECT_TRUE(readAllowControl(file_));
    writeRaw("[host]\r\nallowControl=1\r\n");
    EXPECT_TRUE(readAllowControl(file_));
}

TEST_F(SettingsFileTest, CheckBoxWritesOneOrZero) {
    writeAllowControl(file_, false);
    EXPECT_NE(readRaw().find("allowControl=0"), std::string::npos) << readRaw();
    EXPECT_FALSE(readAllowControl(file_));
    writeAllowControl(file_, true);
    // Reading back could not tell 1 from another nonzero number; the raw text can.
    EXPECT_NE(readRaw().find("allowControl=1"), std::string::npos) << readRaw();
    EXPECT_TRUE(readAllowControl(file_));
}

TEST_F(SettingsFileTest, ShareClipboardIsOnUnlessItIsZeroAndLeavesAllowControlAlone) {
    EXPECT_TRUE(readShareClipboard(file_));  // no file
    writeRaw("[host]\r\nallowControl=0\r\n");
    EXPECT_TRUE(readShareClipboard(file_));  // no key
    // The first entry names std::pair and so fixes the element type for the plain braces after it.
    for (const auto& [value, on] : {std::pair{"0", false}, {"1", true}, {"7", true}}) {
        writeRaw(std::string("[host]\r\nshareClipboard=") + value + "\r\n");
        EXPECT_EQ(readShareClipboard(file_), on) << value;
    }

    // allowControl starts at 0, the opposite of its default, so a write that lost the key would
    // show as true below.
    writeRaw("[host]\r\nallowControl=0\r\n");
    writeShareClipboard(file_, false);
    EXPECT_NE(readRaw().find("shareClipboard=0"), std::string::npos) << readRaw();
    EXPECT_FALSE(readShareClipboard(file_));
    EXPECT_FALSE(readAllowControl(file_));
    writeShareClipboard(file_, true);
    EXPECT_NE(readRaw().find("shareClipboard=1"), std::string::npos) << readRaw();
    EXPECT_TRUE(readShareClipboard(file_));
    EXPECT_FALSE(readAllowControl(file_));
}

TEST_F(SettingsFileTest, ShareAudioIsOnUnlessItIsZeroAndBesideAllowControl) {
    EXPECT_TRUE(readShareAudio(file_));
    writeRaw("[host]\r\nallowControl=0\r\n");
    EXPECT_TRUE(readShareAudio(file_));
    writeShareAudio(file_, false);
    EXPECT_FALSE(readShareAudio(file_));
    EXPECT_FALSE(readAllowControl(file_));  // the other key stays
    EXPECT_NE(readRaw().find("shareAudio=0"), std::string::npos) << readRaw();
    // Starts from 2, which already reads as on, so only the raw text can show that the write below
    // put 1 in its place.
    writeRaw("[host]\r\nshareAudio=2\r\n");
    EXPECT_TRUE(readShareAudio(file_));
    writeShareAudio(file_, true);
    EXPECT_NE(readRaw().find("shareAudio=1"), std::string::npos) << readRaw();
}

TEST_F(SettingsFileTest, LastTargetIsReadUpTo127Characters) {
    EXPECT_EQ(readLastTarget(file_), L"");
    const std::string longTarget(200, 'a');
    // 127 times b, then 200 - 127 = 73 times a: one character read too many would show as an a,
    // one too few in the size.
    writeRaw("[client]\r\nlastTarget=" + std::string(127, 'b') + longTarget.substr(127) + "\r\n");
    const std::wstring read = readLastTarget(file_);
    EXPECT_EQ(read.size(), 127u);
    EXPECT_EQ(read, std::wstring(127, L'b'));
}

TEST_F(SettingsFileTest, LastTargetIsWrittenExactlyAsTyped) {
    writeLastTarget(file_, L"127.0.0.1   ");
    // The line end right after the three blanks proves that none was trimmed on writing.
    EXPECT_NE(readRaw().find("lastTarget=127.0.0.1   \r\n"), std::string::npos) << readRaw();
    writeLastTarget(file_, L"ABCDE-FGHJK");
    EXPECT_EQ(readLastTarget(file_), L"ABCDE-FGHJK");
}

TEST_F(SettingsFileTest, TheTwoSectionsLiveSideBySide) {
    // Off, because on is also what a missing key gives; only a stored 0 can make the read below
    // false.
    writeAllowControl(file_, false);
    writeLastTarget(file_, L"10.0.0.5");
    EXPECT_FALSE(readAllowControl(file_));
    EXPECT_EQ(readLastTarget(file_), L"10.0.0.5");
    const std::string raw = readRaw();
    EXPECT_NE(raw.find("[host]"), std::string::npos);
    EXPECT_NE(raw.find("[client]"), std::string::npos);
}

TEST_F(SettingsFileTest, AcceptFilesIsOnUnlessItIsZeroAndKeepsAllowControl) {
    EXPECT_TRUE(readAcceptFiles(file_));  // no file
    writeRaw("[host]\r\nallowControl=0\r\n");
    EXPECT_TRUE(readAcceptFiles(file_));  // no key
    writeRaw("[host]\r\nacceptFiles=0\r\n");
    EXPECT_FALSE(readAcceptFiles(file_));
    writeRaw("[host]\r\nacceptFiles=2\r\n");
    EXPECT_TRUE(readAcceptFiles(file_));

    // Emptied, so that both keys come from the write functions and not from raw text.
    writeRaw("");
    writeAllowControl(file_, false);
    writeAcceptFiles(file_, false);
    EXPECT_NE(readRaw().find("acceptFiles=0"), std::string::npos) << readRaw();
    EXPECT_FALSE(readAcceptFiles(file_));
    EXPECT_FALSE(readAllowControl(file_));  // one key does not touch the other
    writeAcceptFiles(file_, true);
    EXPECT_NE(readRaw().find("acceptFiles=1"), std::string::npos) << readRaw();
    EXPECT_TRUE(readAcceptFiles(file_));
    EXPECT_FALSE(readAllowControl(file_));
}

TEST(SettingsFolder, IsOrvaneUnderTheRoamingFolderAndExists) {
    // The call itself creates the folder if needed, so the checks below need no preparation.
    const std::wstring folder = settingsFolder();
    // Stops the test before the substr below: with fewer than 7 characters, size() - 7 would wrap
    // round and substr would throw.
    ASSERT_GT(folder.size(), wcslen(kSettingsFolderName));
    EXPECT_EQ(folder.substr(folder.size() - 7), L"\\Orvane");
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without this stop a missing folder would pass
    // the directory check.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(settingsFile(), folder + L"\\settings.ini");
    EXPECT_EQ(identityKeyFile(), folder + L"\\host-identity.key");
    EXPECT_EQ(identityKeyFileUtf8(), toUtf8(folder) + "\\host-identity.key");
}

// The folder is passed in, so the case without one can be tried although this machine has it.
TEST(SettingsFolder, WithoutTheFolderTheKeyIsNotStored) {
    EXPECT_EQ(identityKeyFileIn(L""), L"");
    EXPECT_EQ(identityKeyFileIn(L"C:\\Users\\u\\AppData\\Roaming\\Orvane"),
              L"C:\\Users\\u\\AppData\\Roaming\\Orvane\\host-identity.key");
}

}  // namespace
}  // namespace ovwin

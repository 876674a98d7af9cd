#include "app/win/file_drop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/win/window_test_support.hpp"
#include "base/win/wide_text.hpp"

namespace ovwin {
namespace {

std::wstring tempFolder() {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return folder;
}

// The drop the test builds is read back path by path, names outside ASCII included, and a
// folder among them is set apart.
TEST(FileDrop, ReadsEveryPathAndSetsFoldersApart) {
    const std::wstring base =
        tempFolder() + L"orvane-drop-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring folder = base + L"-folder";
    const std::wstring file = base + L"-r\u00e9sum\u00e9.txt";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    const std::wstring missing = base + L"-gone.txt";  // a file removed since: still sent, to fail

    HDROP drop = test::makeDropHandle({file, folder, missing});
    ASSERT_TRUE(drop);
    const DroppedFiles dropped = droppedFiles(drop);
    DragFinish(drop);
    EXPECT_EQ(dropped.files, (std::vector<std::string>{toUtf8(file), toUtf8(missing)}));
    EXPECT_EQ(dropped.folders, std::vector<std::string>{toUtf8(folder)});
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST(FileDrop, AFolderIsNamedInItsMessage) {
    EXPECT_EQ(folderNotSentText("C:\\Users\\u\\Pictures"),
              "Pictures is a folder: only files can be sent");
}

}  // namespace
}  // namespace ovwin

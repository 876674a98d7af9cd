// The resources built into OrvaneRemote.exe: icon group 1, the version block, the manifest.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/win/ui_tests/orvane_process.hpp"
#include "base/win/wide_text.hpp"
#include "ov_build_version.h"

namespace ovwin {
namespace {

// Each test gets its own handle on the executable, opened as data. A failed assertion in SetUp
// skips the test body but still runs TearDown, which is why the handle starts null and is checked
// before it is freed.
class ProgramResources : public ::testing::Test {
  protected:
    void SetUp() override {
        // With these two flags the loader maps the file without running its entry point or loading
        // its imports, so no part of the program starts.
        module_ = LoadLibraryExW(OrvaneProcess::programPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(module_) << "cannot open OrvaneRemote.exe (" << GetLastError() << ")";
    }
    void TearDown() override {
        if (module_)
            FreeLibrary(module_);
    }

    // The length comes from SizeofResource because resource data carries no terminating zero. A
    // resource that is not found gives an empty string, which callers must check for.
    std::string resourceText(LPCWSTR name, LPCWSTR type) {
        HRSRC found = FindResourceW(module_, name, type);
        if (!found)
            return {};
        HGLOBAL data = LoadResource(module_, found);
        return std::string(static_cast<const char*>(LockResource(data)),
                           SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, IconGroupOneHasSeveralSizes) {
    HRSRC group =
        FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_TRUE(group);
    // The group header is a run of 16-bit words: a reserved one, the type (1 for icons, 2 for
    // cursors) and the number of images. The locked pointer needs no unlocking and stays valid
    // until TearDown frees the module.
    const auto* header = static_cast<const WORD*>(LockResource(LoadResource(module_, group)));
    EXPECT_EQ(header[1], 1);  // icons
    EXPECT_GE(header[2], 4);  // 16, 24, 32, 48 and 256 pixels
    // Without LR_SHARED the icon belongs to the test, so it has to be destroyed below.
    HICON icon = static_cast<HICON>(
        LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    EXPECT_TRUE(icon);
    if (icon)
        DestroyIcon(icon);
}

TEST_F(ProgramResources, VersionBlockNamesTheProductReleaseAndCommit) {
    const std::wstring path = OrvaneProcess::programPath();
    DWORD ignored = 0;
    // The version functions take a path and do not use module_. A size of zero means there is no
    // version block to read.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    const struct {
        const wchar_t* key;
        const wchar_t* value;
    } strings[] = {{L"ProductName", L"Orvane Remote"},
                   {L"FileDescription", L"Orvane Remote"},
                   {L"FileVersion", L"" OV_VERSION},
                   {L"ProductVersion", L"" OV_VERSION_TEXT},
                   {L"OriginalFilename", L"OrvaneRemote.exe"}};
    for (const auto& s : strings) {
        void* value = nullptr;
        UINT length = 0;
        // The table name joins the language 0409 (US English) and the code page 04B0 (1200,
        // Unicode). The value returned points into block, so block must outlive the comparison.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.key;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length)) << toUtf8(s.key);
        EXPECT_STREQ(static_cast<const wchar_t*>(value), s.value);
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word holds the major number and the low word the minor one: 2.5 becomes 0x00020005.
    // In the LS half the patch number sits in the high word and the low word must be zero.
    const DWORD release = (OV_VERSION_MAJOR << 16) | OV_VERSION_MINOR;
    EXPECT_EQ(fixed->dwFileVersionMS, release);
    EXPECT_EQ(fixed->dwProductVersionMS, release);
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{OV_VERSION_PATCH} << 16);
}

TEST_F(ProgramResources, ManifestAsksForCommonControlsSixDpiAwarenessAndNoElevation) {
    const std::string manifest = resourceText(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_FALSE(manifest.empty());
    // These are plain substring searches, so attribute order and spacing in the manifest count.
    // The leading ">" ties a value to the start of its element's content, whatever attributes the
    // opening tag has.
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             ">true/pm</dpiAware>", ">PerMonitorV2</dpiAwareness>",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "level=\"asInvoker\""}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace ovwin

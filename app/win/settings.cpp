#include "app/win/settings.hpp"

#include <windows.h>

#include <shlobj.h>

#include <array>

#include "app/win/wide_text.hpp"

namespace ovwin {
namespace {

constexpr UINT kAllowControlDefault = 1;
constexpr UINT kShareClipboardDefault = 1;
constexpr UINT kAcceptFilesDefault = 1;

std::wstring roamingAppData() {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path)
        folder = path;
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::wstring settingsFolder() {
    const std::wstring roaming = roamingAppData();
    if (roaming.empty())
        return {};  // the files then sit at the root of the current drive
    std::wstring folder = roaming + kSettingsFolderName;
    CreateDirectoryW(folder.c_str(), nullptr);  // an existing folder is fine
    return folder;
}

std::wstring settingsFile() {
    return settingsFolder() + kSettingsFileName;
}

std::wstring identityKeyFile() {
    return identityKeyFileIn(settingsFolder());
}

std::wstring identityKeyFileIn(const std::wstring& folder) {
    return folder.empty() ? std::wstring() : folder + kIdentityKeyFileName;
}

std::string identityKeyFileUtf8() {
    return toUtf8(identityKeyFile());
}

bool readAllowControl(const std::wstring& file) {
    return GetPrivateProfileIntW(kHostSection, kAllowControlKey, kAllowControlDefault,
                                 file.c_str()) != 0;
}

void writeAllowControl(const std::wstring& file, bool allow) {
    WritePrivateProfileStringW(kHostSection, kAllowControlKey, allow ? L"1" : L"0", file.c_str());
}

bool readShareClipboard(const std::wstring& file) {
    return GetPrivateProfileIntW(kHostSection, kShareClipboardKey, kShareClipboardDefault,
                                 file.c_str()) != 0;
}

void writeShareClipboard(const std::wstring& file, bool share) {
    WritePrivateProfileStringW(kHostSection, kShareClipboardKey, share ? L"1" : L"0", file.c_str());
}

bool readShareAudio(const std::wstring& file) {
    return GetPrivateProfileIntW(kHostSection, kShareAudioKey, 1, file.c_str()) != 0;
}

void writeShareAudio(const std::wstring& file, bool share) {
    WritePrivateProfileStringW(kHostSection, kShareAudioKey, share ? L"1" : L"0", file.c_str());
}

std::wstring readLastTarget(const std::wstring& file) {
    std::array<wchar_t, kLastTargetMaxChars + 1> text{};
    const DWORD length = GetPrivateProfileStringW(kClientSection, kLastTargetKey, L"", text.data(),
                                                  static_cast<DWORD>(text.size()), file.c_str());
    return std::wstring(text.data(), length);
}

void writeLastTarget(const std::wstring& file, const std::wstring& text) {
    WritePrivateProfileStringW(kClientSection, kLastTargetKey, text.c_str(), file.c_str());
}

bool readAcceptFiles(const std::wstring& file) {
    return GetPrivateProfileIntW(kHostSection, kAcceptFilesKey, kAcceptFilesDefault,
                                 file.c_str()) != 0;
}

void writeAcceptFiles(const std::wstring& file, bool accept) {
    WritePrivateProfileStringW(kHostSection, kAcceptFilesKey, accept ? L"1" : L"0", file.c_str());
}

}  // namespace ovwin

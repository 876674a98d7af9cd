/*
 * Reads and writes one initialization file through the Windows profile calls; the four on/off
 * settings share a pair of helpers, and the last target is handled as text. Paths are built up
 * from the roaming folder, and an empty string carries a failure along: the settings file then
 * loses its folder, while the key path stays empty.
 */
#include "app/win/settings.hpp"

#include <windows.h>

#include <shlobj.h>

#include <array>

#include "base/win/wide_text.hpp"

namespace ovwin {
namespace {

constexpr UINT kAllowControlDefault = 1;
constexpr UINT kShareClipboardDefault = 1;
constexpr UINT kAcceptFilesDefault = 1;
constexpr UINT kShareAudioDefault = 1;

std::wstring roamingAppData() {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path)
        folder = path;
    // Freed on failure too, and only after the copy into folder; CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return folder;
}

// The host's on/off settings, written "1" or "0"; a missing key reads as its default.
bool readHostFlag(const std::wstring& file, const wchar_t* key, UINT byDefault) {
    return GetPrivateProfileIntW(kHostSection, key, byDefault, file.c_str()) != 0;
}

// Replaces this key alone; the other keys and sections stay, and a missing file is created.
void writeHostFlag(const std::wstring& file, const wchar_t* key, bool on) {
    WritePrivateProfileStringW(kHostSection, key, on ? L"1" : L"0", file.c_str());
}

}  // namespace

std::wstring settingsFolder() {
    const std::wstring roaming = roamingAppData();
    if (roaming.empty())
        return {};  // the files then sit at the root of the current drive
    std::wstring folder = roaming + kSettingsFolderName;
    // Makes the last level only; the roaming folder above it has to exist already.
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
    return readHostFlag(file, kAllowControlKey, kAllowControlDefault);
}

void writeAllowControl(const std::wstring& file, bool allow) {
    writeHostFlag(file, kAllowControlKey, allow);
}

bool readShareClipboard(const std::wstring& file) {
    return readHostFlag(file, kShareClipboardKey, kShareClipboardDefault);
}

void writeShareClipboard(const std::wstring& file, bool share) {
    writeHostFlag(file, kShareClipboardKey, share);
}

bool readShareAudio(const std::wstring& file) {
    return readHostFlag(file, kShareAudioKey, kShareAudioDefault);
}

void writeShareAudio(const std::wstring& file, bool share) {
    writeHostFlag(file, kShareAudioKey, share);
}

std::wstring readLastTarget(const std::wstring& file) {
    // One element more for the terminating null: 127 + 1 = 128. A value of 200 characters is cut
    // to 127, and length is then 127.
    std::array<wchar_t, kLastTargetMaxChars + 1> text{};
    const DWORD length = GetPrivateProfileStringW(kClientSection, kLastTargetKey, L"", text.data(),
                                                  static_cast<DWORD>(text.size()), file.c_str());
    // length leaves out the terminator; a missing key takes the empty default, so length is 0.
    return std::wstring(text.data(), length);
}

void writeLastTarget(const std::wstring& file, const std::wstring& text) {
    // A null value would delete the key, but c_str() is never null: an empty text leaves the key
    // in place with nothing after the equals sign.
    WritePrivateProfileStringW(kClientSection, kLastTargetKey, text.c_str(), file.c_str());
}

bool readAcceptFiles(const std::wstring& file) {
    return readHostFlag(file, kAcceptFilesKey, kAcceptFilesDefault);
}

void writeAcceptFiles(const std::wstring& file, bool accept) {
    writeHostFlag(file, kAcceptFilesKey, accept);
}

}  // namespace ovwin

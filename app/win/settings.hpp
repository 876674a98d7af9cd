#pragma once
// The per-user settings: the folder "\Orvane" under the roaming application-data folder,
// its settings file with [host] allowControl and shareClipboard and [client] lastTarget, and
// the path of the
// host identity key. Recomputed at every use, so a folder removed while the program runs is
// made again. User-interface thread only (the initialization-file calls are not meant for
// concurrent writers).

#include <string>

namespace ovwin {

constexpr const wchar_t* kSettingsFolderName = L"\\Orvane";
constexpr const wchar_t* kSettingsFileName = L"\\settings.ini";
constexpr const wchar_t* kIdentityKeyFileName = L"\\host-identity.key";
constexpr const wchar_t* kHostSection = L"host";
constexpr const wchar_t* kAllowControlKey = L"allowControl";
constexpr const wchar_t* kShareClipboardKey = L"shareClipboard";
constexpr const wchar_t* kShareAudioKey = L"shareAudio";
constexpr const wchar_t* kClientSection = L"client";
constexpr const wchar_t* kLastTargetKey = L"lastTarget";
constexpr size_t kLastTargetMaxChars = 127;  // characters of lastTarget that are read

// FOLDERID_RoamingAppData + "\Orvane", created if missing; empty when the known folder
// cannot be obtained, so the files are looked for at the root of the current drive.
std::wstring settingsFolder();
std::wstring settingsFile();  // settingsFolder() + "\settings.ini"
// settingsFolder() + "\host-identity.key". Empty without the folder: the secret key is not
// put at the root of a drive, where other users of the machine could read it; the host then
// uses an identity of its own for this run.
std::wstring identityKeyFile();
std::string identityKeyFileUtf8();  // the same, for ov::HostSession::Config
// The key file's path for a settings folder (empty for an empty folder).
std::wstring identityKeyFileIn(const std::wstring& folder);

// [host] allowControl: 0 is off, any other number on; missing key or file: on.
bool readAllowControl(const std::wstring& file);
// Writes "1" or "0".
void writeAllowControl(const std::wstring& file, bool allow);

// [host] shareClipboard: clipboard text both ways while control is allowed; 0 is off, any
// other number on; missing key or file: on.
bool readShareClipboard(const std::wstring& file);
// Writes "1" or "0".
void writeShareClipboard(const std::wstring& file, bool share);
// [host] shareAudio: whether a viewer that asks hears this machine's sound; read and written
// as allowControl is (missing: on).
bool readShareAudio(const std::wstring& file);
void writeShareAudio(const std::wstring& file, bool share);

// [client] lastTarget: its first 127 characters; empty when missing.
std::wstring readLastTarget(const std::wstring& file);
// Writes the text exactly as typed.
void writeLastTarget(const std::wstring& file, const std::wstring& text);

constexpr const wchar_t* kAcceptFilesKey = L"acceptFiles";
// [host] acceptFiles: whether files a partner sends are received; 0 is off, any other number
// on; missing key or file: on.
bool readAcceptFiles(const std::wstring& file);
// Writes "1" or "0".
void writeAcceptFiles(const std::wstring& file, bool accept);

}  // namespace ovwin

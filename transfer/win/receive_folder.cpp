#include "transfer/receive_folder.hpp"

#include <windows.h>

#include <shlobj.h>

namespace ov {
namespace {

std::string toUtf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.pop_back();  // the terminating zero
    return utf8;
}

}  // namespace

std::string userDownloadsFolder() {
    // Named even when it is missing: makeFolder creates it when the first file arrives.
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &path)) &&
        path)
        folder = toUtf8(path);
    CoTaskMemFree(path);
    return folder;
}

}  // namespace ov

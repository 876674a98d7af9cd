#include "transfer/receive_folder.hpp"

#include <windows.h>

#include <shlobj.h>

#include "base/win/wide_text.hpp"

namespace ov {

std::string userDownloadsFolder() {
    // Named even when it is missing: makeFolder creates it when the first file arrives.
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &path)) &&
        path)
        folder = ovwin::toUtf8(path);
    CoTaskMemFree(path);
    return folder;
}

}  // namespace ov

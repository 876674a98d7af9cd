/*
 * Builds and creates the folder paths for received files. Strings are handled as UTF-8 and become
 * filesystem paths only where the disk is touched.
 */
#include "transfer/receive_folder.hpp"

#include <filesystem>
#include <system_error>

namespace ov {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

bool isSeparator(char c) {
    return c == '/' || c == kSeparator;
}

std::filesystem::path utf8Path(const std::string& path) {
    // Going through u8string makes the path read the bytes as UTF-8, not in the platform's narrow
    // encoding.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

std::string downloadsFolderFrom(const char* xdgDownloadDir, const char* home) {
    // The XDG base directory rules ignore relative paths.
    if (xdgDownloadDir != nullptr && xdgDownloadDir[0] == '/')
        return xdgDownloadDir;
    if (home != nullptr && home[0] != '\0')
        return pathInFolder(home, "Downloads");
    return {};
}

bool makeFolder(const std::string& folder) {
    if (folder.empty())
        return false;
    std::error_code error;
    // The error is not examined: the check below decides, so a folder that already exists also
    // counts as success.
    std::filesystem::create_directories(utf8Path(folder), error);
    return std::filesystem::is_directory(utf8Path(folder), error);
}

std::string pathInFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || isSeparator(folder.back()))
        return folder + name;
    return folder + kSeparator + name;
}

}  // namespace ov

/*
 * Opens, creates and removes files named in UTF-8 through the wide-character runtime calls. Each
 * function converts its path first and fails without touching the disk if the path is empty or
 * malformed.
 */
#include "transfer/file_path.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <optional>

namespace ov {
namespace {

// Strict conversion: a path with invalid UTF-8 opens nothing rather than a look-alike file.
std::optional<std::wstring> toUtf16(const std::string& text) {
    // Handled apart because MultiByteToWideChar reports a zero length as an error.
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures; the second fills a buffer of that size.
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units);
    return wide;
}

}  // namespace

std::FILE* openPath(const std::string& path, const char* mode) {
    const auto widePath = toUtf16(path);
    const auto wideMode = toUtf16(mode);
    if (!widePath || widePath->empty() || !wideMode) {
        return nullptr;
    }
    return _wfopen(widePath->c_str(), wideMode->c_str());
}

std::FILE* createNewPath(const std::string& path, bool& exists) {
    exists = false;
    const auto widePath = toUtf16(path);
    if (!widePath || widePath->empty()) {
        return nullptr;
    }
    // _O_EXCL makes the existence check and the creation one step, so an existing file is never
    // overwritten.
    const int descriptor =
        _wopen(widePath->c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        exists = errno == EEXIST;
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb+");
    if (!file) {
        // Closed before removal, since Windows refuses to delete a file this runtime still holds
        // open.
        _close(descriptor);
        _wremove(widePath->c_str());
    }
    return file;
}

bool removePath(const std::string& path) {
    const auto widePath = toUtf16(path);
    return widePath && !widePath->empty() && _wremove(widePath->c_str()) == 0;
}

}  // namespace ov

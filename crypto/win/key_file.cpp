#include "crypto/key_file.hpp"

#include <windows.h>

namespace ov {

namespace {

constexpr const wchar_t* kTemporarySuffix = L".tmp";

std::wstring widen(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), n);
    return wide;
}

// The system's text for an error code, in English where the system has it, without the
// trailing line break; the number when there is no text.
std::string reason(DWORD error) {
    char text[256] = {};
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    if (n == 0)
        n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        --n;
    if (n == 0)
        return "error " + std::to_string(error);
    return std::string(text, n);
}

// Closes the handle on every path out.
struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

}  // namespace

KeyFileRead readKeyFile(const std::string& path, uint8_t* out, size_t size) {
    KeyFileRead result;
    const std::wstring wide = widen(path);
    if (wide.empty()) {
        result.exists = true;
        result.error = "the path is not valid UTF-8";
        return result;
    }
    Handle file{CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        result.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        if (result.exists)
            result.error = reason(error);
        return result;
    }
    result.exists = true;
    while (result.size < size) {
        DWORD got = 0;
        if (!ReadFile(file.h, out + result.size, static_cast<DWORD>(size - result.size), &got,
                      nullptr)) {
            result.error = reason(GetLastError());
            break;
        }
        if (got == 0)
            break;
        result.size += got;
    }
    return result;
}

std::string writeKeyFile(const std::string& path, const uint8_t* data, size_t size,
                         const std::string& keepOldAs) {
    // The file inherits the ACL of its folder, the user's own roaming profile.
    const std::wstring wide = widen(path);
    if (wide.empty())
        return "the path is not valid UTF-8";
    const std::wstring temporary = wide + kTemporarySuffix;
    std::string failure;
    {
        Handle file{CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE)
            return reason(GetLastError());
        DWORD put = 0;
        if (!WriteFile(file.h, data, static_cast<DWORD>(size), &put, nullptr))
            failure = reason(GetLastError());
        else if (put != size)
            failure = "short write";
        else if (!FlushFileBuffers(file.h))
            failure = reason(GetLastError());
    }
    const std::wstring aside = widen(keepOldAs);
    if (failure.empty() && !keepOldAs.empty() &&
        (aside.empty() || !MoveFileExW(wide.c_str(), aside.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)))
        failure =
            aside.empty() ? std::string("the path is not valid UTF-8") : reason(GetLastError());
    if (failure.empty() && !MoveFileExW(temporary.c_str(), wide.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failure = reason(GetLastError());
    if (!failure.empty())
        DeleteFileW(temporary.c_str());
    return failure;
}

}  // namespace ov

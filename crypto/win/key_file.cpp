#include "crypto/key_file.hpp"

#include <windows.h>

#include <cstdio>
#include <memory>

namespace ov {

namespace {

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

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

size_t readKeyFile(const std::string& path, uint8_t* out, size_t size) {
    const std::wstring wide = widen(path);
    if (wide.empty())
        return 0;
    File file(_wfopen(wide.c_str(), L"rb"));
    if (!file)
        return 0;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);  // no copy of the seed in a stdio buffer
    return std::fread(out, 1, size, file.get());
}

bool writeKeyFile(const std::string& path, const uint8_t* data, size_t size) {
    // The file inherits the ACL of its folder, the user's own roaming profile.
    const std::wstring wide = widen(path);
    if (wide.empty())
        return false;
    File file(_wfopen(wide.c_str(), L"wb"));
    if (!file)
        return false;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    if (std::fwrite(data, 1, size, file.get()) != size)
        return false;
    return std::fclose(file.release()) == 0;
}

}  // namespace ov

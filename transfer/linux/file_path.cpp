#include "transfer/file_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ov {

std::FILE* openPath(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* createNewPath(const std::string& path, bool& exists) {
    exists = false;
    constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as fopen would
    const int descriptor =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (descriptor < 0) {
        exists = errno == EEXIST;
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, "wb+");
    if (!file) {
        ::close(descriptor);
        ::unlink(path.c_str());
    }
    return file;
}

bool removePath(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

}  // namespace ov

#include "crypto/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ov {

namespace {
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;  // 0600
constexpr const char* kTemporarySuffix = ".tmp";

// Closes the descriptor on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string reason(int error) {
    return std::strerror(error);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes, flushes and closes; the reason of the first failure, or empty.
std::string writeAll(Fd& file, const uint8_t* data, size_t size) {
    size_t put = 0;
    while (put < size) {
        const ssize_t n = ::write(file.fd, data + put, size - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? reason(errno) : "nothing written";
        put += static_cast<size_t>(n);
    }
    if (::fsync(file.fd) != 0)
        return reason(errno);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        return reason(errno);
    return {};
}
}  // namespace

KeyFileRead readKeyFile(const std::string& path, uint8_t* out, size_t size) {
    KeyFileRead result;
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        result.exists = errno != ENOENT && errno != ENOTDIR;
        if (result.exists)
            result.error = reason(errno);
        return result;
    }
    result.exists = true;
    while (result.size < size) {
        const ssize_t n = ::read(file.fd, out + result.size, size - result.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = reason(errno);  // a folder, an I/O error
            break;
        }
        if (n == 0)
            break;
        result.size += static_cast<size_t>(n);
    }
    return result;
}

std::string writeKeyFile(const std::string& path, const uint8_t* data, size_t size,
                         const std::string& keepOldAs) {
    const std::string temporary = path + kTemporarySuffix;
    // open() applies the umask only to take bits away, so a new file never exceeds 0600; a
    // leftover temporary file of looser mode is narrowed before the seed goes in.
    Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                   kOwnerOnly)};
    if (file.fd < 0)
        return reason(errno);
    std::string failure;
    if (::fchmod(file.fd, kOwnerOnly) != 0)
        failure = reason(errno);
    if (failure.empty())
        failure = writeAll(file, data, size);
    if (failure.empty() && !keepOldAs.empty() && ::rename(path.c_str(), keepOldAs.c_str()) != 0)
        failure = reason(errno);
    if (failure.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = reason(errno);
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        return failure;
    }
    // The rename itself reaches the disk with the folder's entry.
    Fd folder{::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    return {};
}

}  // namespace ov

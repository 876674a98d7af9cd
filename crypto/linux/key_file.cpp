#include "crypto/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ov {

namespace {
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;  // 0600

// Closes the descriptor on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};
}  // namespace

size_t readKeyFile(const std::string& path, uint8_t* out, size_t size) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return 0;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.fd, out + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool writeKeyFile(const std::string& path, const uint8_t* data, size_t size) {
    // open() applies the umask only to take bits away, so a new file never exceeds 0600;
    // an older file of looser mode is narrowed before the seed is written into it.
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly)};
    if (file.fd < 0)
        return false;
    if (::fchmod(file.fd, kOwnerOnly) != 0)
        return false;
    size_t put = 0;
    while (put < size) {
        const ssize_t n = ::write(file.fd, data + put, size - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += static_cast<size_t>(n);
    }
    const int fd = file.fd;
    file.fd = -1;
    return ::close(fd) == 0;
}

}  // namespace ov

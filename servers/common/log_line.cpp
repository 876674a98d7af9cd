#include "servers/common/log_line.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace ov {

void printLogLine(const std::string& line) {
    static std::mutex mutex;  // also guards gmtime's shared result
    std::lock_guard lock(mutex);
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* utc = std::gmtime(&now)) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", utc);
    }
    std::printf("%s %s\n", stamp, line.c_str());
    std::fflush(stdout);
}

}  // namespace ov

#include "servers/common/log_line.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/command_line.hpp"
#include "signal/json.hpp"

namespace ov {

void printLogLine(const std::string& line, LogFormat format) {
    static std::mutex mutex;  // also guards gmtime's shared result
    std::lock_guard lock(mutex);
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* utc = std::gmtime(&now)) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", utc);
    }
    if (format == LogFormat::Json) {
        const std::string object = Json::object({{"msg", line}, {"time", stamp}}).dump();
        std::printf("%s\n", object.c_str());
    } else {
        std::printf("%s %s\n", stamp, line.c_str());
    }
    std::fflush(stdout);
}

LogFormat parseLogFormat(const std::string& text) {
    if (text == "text") {
        return LogFormat::Text;
    }
    if (text == "json") {
        return LogFormat::Json;
    }
    throw UsageError("--log-format takes text or json, not \"" + text + "\"");
}

}  // namespace ov

#include "media/linux/av_log_route.hpp"
#include "base/steady_clock.hpp"

#include <chrono>
#include <cstdarg>
#include <mutex>

#include "media/log_rate_limit.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace ov {
namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int kLineBytes = 1024;

// The one route of the process: libav's callback takes no context of its own.
struct Route {
    std::mutex mutex;
    std::function<void(const std::string&)> sink;
    LogRateLimit limit{kAvLogLines, kSecondNs};
    std::string pending;  // a message that libav delivers in pieces
    int printPrefix = 1;  // av_log_format_line2's state between pieces
};

Route& route() {
    static Route instance;
    return instance;
}

void onAvLog(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING)
        return;
    Route& r = route();
    std::lock_guard<std::mutex> lock(r.mutex);
    char piece[kLineBytes];
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(object, level, format, copy, piece, sizeof piece, &r.printPrefix);
    va_end(copy);
    r.pending += piece;
    // A line without its end yet waits for the next piece, unless it grew too long to wait.
    const bool ended = !r.pending.empty() && r.pending.back() == '\n';
    if (!ended && r.pending.size() < static_cast<size_t>(kLineBytes))
        return;
    if (ended)
        r.pending.pop_back();
    std::string line = std::move(r.pending);
    r.pending.clear();
    const std::optional<uint64_t> dropped = r.limit.admit(steadyNowNs());
    if (!dropped || !r.sink)
        return;
    if (*dropped > 0)
        line += " (" + std::to_string(*dropped) + " more decoder messages not shown)";
    r.sink(line);
}

}  // namespace

void routeAvLog(std::function<void(const std::string& line)> sink) {
    {
        std::lock_guard<std::mutex> lock(route().mutex);
        route().sink = std::move(sink);
    }
    av_log_set_callback(onAvLog);
}

}  // namespace ov

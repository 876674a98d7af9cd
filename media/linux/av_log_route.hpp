#pragma once
// libavcodec writes its warnings and errors to standard error, one line per broken slice: a
// host sending damaged frames made it thousands of lines a second. routeAvLog sends them to
// the program's own log instead, at most kAvLogLines a second, with a count of the rest.

#include <cstdint>
#include <functional>
#include <string>

namespace ov {

constexpr uint32_t kAvLogLines = 5;  // decoder lines per second that reach the log

// Process-wide, as av_log_set_callback is: from now on every libav message of warning level
// or worse goes to sink as one line without its line end, at the rate above; less severe ones
// are dropped. sink may be called on any thread that uses libav, one call at a time.
void routeAvLog(std::function<void(const std::string& line)> sink);

}  // namespace ov

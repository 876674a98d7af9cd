#pragma once
// The log output of the server programs: one line on stdout per event.

#include <string>

namespace ov {

enum class LogFormat {
    Text,  // "<UTC time> <line>"
    Json,  // {"msg":"<line>","time":"<UTC time>"}, one object a line
};

// Writes one log line in the format, with the UTC time in ISO 8601, and a newline to stdout and
// flushes it. Any thread: lines from several threads never interleave.
void printLogLine(const std::string& line, LogFormat format);
inline void printLogLine(const std::string& line) {
    printLogLine(line, LogFormat::Text);
}

// "--log-format" values: "text" or "json"; throws UsageError otherwise.
LogFormat parseLogFormat(const std::string& text);

}  // namespace ov

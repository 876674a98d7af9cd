#pragma once
// The log output of the server programs: one line on stdout per event.

#include <string>

namespace ov {

// Writes "<UTC time, ISO 8601> <line>" and a newline to stdout and flushes it. Any thread:
// lines from several threads never interleave.
void printLogLine(const std::string& line);

}  // namespace ov

#pragma once
// Opening and removing files by UTF-8 path: Windows takes UTF-16 names, POSIX the bytes.

#include <cstdio>
#include <string>

namespace ov {

// fopen with a UTF-8 path and an stdio mode; nullptr on failure (also for a path that is not
// valid UTF-8 on Windows).
std::FILE* openPath(const std::string& path, const char* mode);

// remove with a UTF-8 path; false on failure.
bool removePath(const std::string& path);

}  // namespace ov

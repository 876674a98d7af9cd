#pragma once
// Opening and removing files by UTF-8 path: Windows takes UTF-16 names, POSIX the bytes.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace ov {

// fopen with a UTF-8 path and an stdio mode; nullptr on failure (also for a path that is not
// valid UTF-8 on Windows).
std::FILE* openPath(const std::string& path, const char* mode);

// Creates path (UTF-8) as a new file, open for reading and writing as with "wb+"; never
// opens a file that exists. nullptr on failure, with exists set when the name is taken.
std::FILE* createNewPath(const std::string& path, bool& exists);

// Bytes a new file in the folder of path (UTF-8) may take; nullopt when the system cannot
// tell.
std::optional<uint64_t> freeSpaceFor(const std::string& path);

// remove with a UTF-8 path; false on failure.
bool removePath(const std::string& path);

}  // namespace ov

#pragma once
// The platform's file calls behind the identity key file (POSIX descriptors, or the Win32
// file functions with the UTF-16 form of the path on Windows). Paths are UTF-8. Failures come
// back as short readable reasons ("Permission denied"), for the status line and the log.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ov {

struct KeyFileRead {
    bool exists = false;  // false: there is no file at the path (nor the folder)
    size_t size = 0;      // bytes read into the buffer, at most the size asked for
    std::string error;    // empty unless the file exists but could not be read
};

// Reads up to size bytes from the start of the file into out.
KeyFileRead readKeyFile(const std::string& path, uint8_t* out, size_t size);

// Writes the bytes to path + ".tmp" in the same folder, flushes them to the disk and renames
// that file over path, so path holds either its old content or all the new bytes, never a
// part. The file is readable and writable by the current user only from its first moment
// (mode 0600 on POSIX, whatever the umask; on Windows the folder's per-user ACL applies).
// With keepOldAs, the file at path is renamed to that name (replacing an older one) once the
// new bytes are on the disk, just before the final rename. Returns an empty text on success,
// else the reason; a failure before the final rename leaves path and keepOldAs unchanged.
std::string writeKeyFile(const std::string& path, const uint8_t* data, size_t size,
                         const std::string& keepOldAs = {});

}  // namespace ov

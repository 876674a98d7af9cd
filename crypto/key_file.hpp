#pragma once
// The platform's file calls behind the identity key file (POSIX descriptors, or _wfopen with
// the UTF-16 form of the path on Windows). Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ov {

// Reads up to size bytes from the start of the file into out and returns how many were
// read; 0 when the file cannot be opened.
size_t readKeyFile(const std::string& path, uint8_t* out, size_t size);

// Creates or truncates the file and writes the bytes; false on any failure. A created file is
// readable and writable by the current user only from its first moment (mode 0600 on POSIX,
// whatever the umask; on Windows the folder's per-user ACL applies). A replaced file on POSIX
// is set to 0600 before the secret goes in.
bool writeKeyFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace ov

#pragma once
// File names of transfers: the name shown for a local path, and the safe form of a name a
// peer offers, which the application may join to a folder of its choosing.

#include <cstddef>
#include <string>
#include <string_view>

namespace ov {

// Longest sanitised name in bytes: every file system we write to takes 255 bytes (ext4) or
// 255 UTF-16 units (NTFS) per component, and UTF-8 never needs fewer bytes than units.
constexpr size_t kMaxSanitizedName = 255;
// An extension up to this long survives the shortening of an over-long name.
constexpr size_t kMaxKeptExtension = 32;

// The part of a path after its last "/" or "\\"; the whole path when it has neither.
std::string_view transferBaseName(std::string_view path);

// A single path component safe to create in any folder on Windows and POSIX: no separators,
// no control or reserved characters, no trailing dots or spaces, no leading dot, never
// empty, never a Windows device name, and at most kMaxSanitizedName bytes.
std::string sanitizeTransferName(std::string_view offered);

// The n-th alternative of a path whose file exists already: "report.pdf" becomes
// "report (n).pdf" in the same folder, the stem shortened so the name stays within
// kMaxSanitizedName bytes.
std::string numberedTransferPath(std::string_view path, unsigned n);

}  // namespace ov

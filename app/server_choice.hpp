#pragma once
// Which server the sessions use: the ORVANE_SERVER environment variable when it is set to a
// usable value, else a fallback (the built-in default server of the Windows application, LAN
// only for the Linux programs). Free functions without shared state: any thread.

#include <cstddef>
#include <string>

inline constexpr const char* kServerEnvironmentVariable = "ORVANE_SERVER";
// A value must be shorter than this to count (the Windows program's 512-byte buffer).
inline constexpr size_t kServerUrlLimit = 512;

// value (null: the variable is not set) when it holds 1 to 511 characters, else fallback.
std::string serverUrlFrom(const char* value, const std::string& fallback);

// serverUrlFrom the process's ORVANE_SERVER, with ov::defaultServerUrl() as fallback. Read
// again at every call (each new session).
std::string resolveServerUrl();
// The same with another fallback.
std::string resolveServerUrl(const std::string& fallback);

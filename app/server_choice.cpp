#include "app/server_choice.hpp"

#include <cstdlib>
#include <cstring>

#include "session/server_settings.hpp"

std::string serverUrlFrom(const char* value, const std::string& fallback) {
    if (value == nullptr)
        return fallback;
    const size_t length = std::strlen(value);
    if (length == 0 || length >= kServerUrlLimit)
        return fallback;
    return std::string(value, length);
}

std::string resolveServerUrl() {
    return resolveServerUrl(ov::defaultServerUrl());
}

std::string resolveServerUrl(const std::string& fallback) {
    return serverUrlFrom(std::getenv(kServerEnvironmentVariable), fallback);
}

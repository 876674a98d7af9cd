#include "session/server_settings.hpp"

#include <cstdlib>

#ifndef OV_DEFAULT_SERVER
#define OV_DEFAULT_SERVER "wss://signal.invalid"
#endif
#ifndef OV_STUN_SERVER
#define OV_STUN_SERVER "stun.invalid"
#endif

namespace ov {

std::string defaultServerUrl() {
    return OV_DEFAULT_SERVER;
}

std::string stunServerName() {
    return stunServerName(std::getenv(std::string(kStunEnvironmentVariable).c_str()));
}

std::string stunServerName(const char* environmentValue) {
    if (environmentValue != nullptr && *environmentValue != '\0')
        return environmentValue;
    return OV_STUN_SERVER;
}

}  // namespace ov

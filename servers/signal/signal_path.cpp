#include "servers/signal/signal_path.hpp"

#include "signal/signaling_url.hpp"

namespace ov {

namespace {

bool validId(std::string_view id) {
    if (id.size() != kSignalIdLength) {
        return false;
    }
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view toString(SignalRole role) {
    return role == SignalRole::Host ? "host" : "client";
}

std::optional<SignalPath> parseSignalPath(std::string_view target) {
    const size_t query = target.find('?');
    if (query != std::string_view::npos) {
        target = target.substr(0, query);
    }
    if (target.size() < kSignalIdLength || target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    const std::string_view id = target.substr(target.size() - kSignalIdLength);
    const std::string_view rest = target.substr(0, target.size() - kSignalIdLength);
    if (!validId(id)) {
        return std::nullopt;
    }
    if (rest.ends_with(kSignalHostPath)) {
        return SignalPath{SignalRole::Host, std::string(id)};
    }
    if (rest.ends_with(kSignalClientPath)) {
        return SignalPath{SignalRole::Client, std::string(id)};
    }
    return std::nullopt;
}

}  // namespace ov

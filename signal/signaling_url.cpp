#include "signal/signaling_url.hpp"

namespace ov {

namespace {

struct SchemeMap {
    std::string_view from;
    std::string_view to;
};

constexpr SchemeMap kSchemes[] = {
    {"https://", "wss://"},
    {"http://", "ws://"},
    {"wss://", "wss://"},
    {"ws://", "ws://"},
};

}  // namespace

std::string signalingUrl(std::string_view serverSetting) {
    for (const SchemeMap& scheme : kSchemes) {
        if (serverSetting.starts_with(scheme.from)) {
            std::string url(scheme.to);
            url.append(serverSetting.substr(scheme.from.size()));
            while (!url.empty() && url.back() == '/') {
                url.pop_back();
            }
            return url;
        }
    }
    return {};
}

std::string signalHostUrl(std::string_view signalingUrl, std::string_view hostId) {
    std::string url(signalingUrl);
    url.append(kSignalHostPath);
    url.append(hostId);
    return url;
}

std::string signalClientUrl(std::string_view signalingUrl, std::string_view targetId) {
    std::string url(signalingUrl);
    url.append(kSignalClientPath);
    url.append(targetId);
    return url;
}

}  // namespace ov

#include "net/local_addresses.hpp"

#include <algorithm>

namespace ov {

namespace {
constexpr uint32_t kLinkLocalPrefix = 0xA9FE0000;  // 169.254.0.0/16
constexpr uint32_t kLinkLocalMask = 0xFFFF0000;
}  // namespace

std::vector<uint32_t> selectLocalAddresses(std::span<const AdapterAddress> listed) {
    std::vector<uint32_t> out;
    for (const AdapterAddress& a : listed) {
        if (!a.up || a.loopback || (a.address & kLinkLocalMask) == kLinkLocalPrefix) {
            continue;
        }
        if (std::find(out.begin(), out.end(), a.address) == out.end()) {
            out.push_back(a.address);
        }
    }
    return out;
}

std::vector<uint32_t> localAddresses() {
    return selectLocalAddresses(listAdapterAddresses());
}

std::vector<Endpoint> localCandidates(uint16_t port) {
    std::vector<Endpoint> out;
    for (uint32_t address : localAddresses()) {
        out.push_back(Endpoint{address, port});
    }
    return out;
}

}  // namespace ov

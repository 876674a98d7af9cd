// getifaddrs: the adapters of a POSIX system.

#include "net/local_addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include "net/sockaddr.hpp"

namespace ov {

std::vector<AdapterAddress> listAdapterAddresses() {
    std::vector<AdapterAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in sa;
        std::memcpy(&sa, i->ifa_addr, sizeof sa);
        constexpr unsigned kOperational = IFF_UP | IFF_RUNNING;
        out.push_back(AdapterAddress{fromSockaddr(sa).address,
                                     (i->ifa_flags & kOperational) == kOperational,
                                     (i->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    return out;
}

}  // namespace ov

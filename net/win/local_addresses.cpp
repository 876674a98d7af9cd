// GetAdaptersAddresses: the adapters of a Windows system.

#include "net/sockaddr.hpp"  // winsock2.h before iphlpapi.h

#include <iphlpapi.h>

#include <vector>

#include "net/local_addresses.hpp"

namespace ov {

namespace {
constexpr ULONG kFirstBufferBytes = 16 * 1024;
constexpr ULONG kQueryFlags =
    GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
}  // namespace

std::vector<AdapterAddress> listAdapterAddresses() {
    std::vector<AdapterAddress> out;
    // ULONGLONG elements keep the adapter records aligned.
    ULONG size = kFirstBufferBytes;
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG));
    auto adapters = [&] { return reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); };
    ULONG rc = GetAdaptersAddresses(AF_INET, kQueryFlags, nullptr, adapters(), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        // Grow to the size the system reports and ask once more.
        buffer.assign((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
        rc = GetAdaptersAddresses(AF_INET, kQueryFlags, nullptr, adapters(), &size);
    }
    if (rc != NO_ERROR) {
        return out;
    }
    for (const IP_ADAPTER_ADDRESSES* a = adapters(); a != nullptr; a = a->Next) {
        const bool up = a->OperStatus == IfOperStatusUp;
        const bool loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr;
             u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa == nullptr || sa->sa_family != AF_INET) {
                continue;
            }
            sockaddr_in in;
            std::memcpy(&in, sa, sizeof in);
            out.push_back(AdapterAddress{fromSockaddr(in).address, up, loopback});
        }
    }
    return out;
}

}  // namespace ov

#include "net/local_addresses.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ov {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

AdapterAddress up(uint32_t address) {
    return {address, true, false};
}
AdapterAddress down(uint32_t address) {
    return {address, false, false};
}
AdapterAddress loopback(uint32_t address) {
    return {address, true, true};
}

TEST(SelectLocalAddresses, Filters) {
    struct Case {
        const char* name;
        std::vector<AdapterAddress> listed;
        std::vector<uint32_t> selected;
    };
    const Case cases[] = {
        {"nothing listed", {}, {}},
        {"only loopback and link-local", {loopback(ip(127, 0, 0, 1)), up(ip(169, 254, 3, 4))}, {}},
        {"adapters that are not up",
         {down(ip(10, 0, 0, 2)), up(ip(10, 0, 0, 3))},
         {ip(10, 0, 0, 3)}},
        {"shared address once, where first listed",
         {up(ip(192, 168, 1, 5)), up(ip(10, 0, 0, 9)), up(ip(192, 168, 1, 5))},
         {ip(192, 168, 1, 5), ip(10, 0, 0, 9)}},
        {"system order kept",
         {up(ip(192, 168, 1, 5)), loopback(ip(127, 0, 0, 1)), up(ip(10, 0, 0, 9)),
          up(ip(172, 16, 0, 1))},
         {ip(192, 168, 1, 5), ip(10, 0, 0, 9), ip(172, 16, 0, 1)}},
        {"link-local is exactly 169.254/16",
         {up(ip(169, 253, 255, 255)), up(ip(169, 254, 0, 0)), up(ip(169, 255, 0, 1))},
         {ip(169, 253, 255, 255), ip(169, 255, 0, 1)}},
        {"a down adapter does not hide the address of an up one",
         {down(ip(10, 1, 1, 1)), up(ip(10, 1, 1, 1))},
         {ip(10, 1, 1, 1)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectLocalAddresses(c.listed), c.selected) << c.name;
    }
}

TEST(LocalAddresses, ThisMachineListsNoLoopbackLinkLocalOrRepeats) {
    const std::vector<uint32_t> addresses = localAddresses();
    for (AdapterAddress a : listAdapterAddresses()) {
        if (a.loopback) {
            EXPECT_EQ(std::count(addresses.begin(), addresses.end(), a.address), 0);
        }
    }
    for (uint32_t a : addresses) {
        EXPECT_NE(a & 0xFFFF0000, ip(169, 254, 0, 0));
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), a), 1);
    }
}

TEST(LocalCandidates, PairEachLocalAddressWithThePort) {
    const std::vector<uint32_t> addresses = localAddresses();
    const std::vector<Endpoint> candidates = localCandidates(9000);
    ASSERT_EQ(candidates.size(), addresses.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        EXPECT_EQ(candidates[i], (Endpoint{addresses[i], 9000}));
    }
}

}  // namespace
}  // namespace ov

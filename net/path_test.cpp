#include "net/path.hpp"

#include <gtest/gtest.h>

#include <map>

#include "net/endpoint_text.hpp"

namespace ov {
namespace {

TEST(Path, TextForms) {
    EXPECT_EQ(describePath(Path::relayed(*parseEndpoint("203.0.113.5:21116"), 77)),
              "relay via 203.0.113.5:21116");
    EXPECT_EQ(describePath(Path::direct(*parseEndpoint("192.168.1.20:9000"))),
              "direct 192.168.1.20:9000");
}

TEST(Path, DirectFirstThenAddressPortToken) {
    Endpoint a{1, 9}, b{2, 1};
    std::map<Path, int> table{{Path::relayed(a, 5), 0},
                              {Path::direct(b), 0},
                              {Path::direct(a), 0},
                              {Path::relayed(a, 4), 0}};
    std::vector<Path> order;
    for (auto& [p, _] : table)
        order.push_back(p);
    EXPECT_EQ(order, (std::vector<Path>{Path::direct(a), Path::direct(b), Path::relayed(a, 4),
                                        Path::relayed(a, 5)}));
}

}  // namespace
}  // namespace ov

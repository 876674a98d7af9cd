#include "tests/support/departure_timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/monitor.hpp"

namespace ov::test {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(DepartureTimer, RunsTasksInDueOrderAndNeverEarly) {
    Monitor m;
    std::vector<int> order;
    int early = 0;
    DepartureTimer timer;
    const int64_t base = DepartureTimer::nowNs() + 20 * kMs;
    // Given out of order; the two at +10 ms keep the order they were given in.
    const std::pair<int, int64_t> tasks[] = {{4, 30 * kMs}, {2, 10 * kMs}, {3, 10 * kMs},
                                             {1, 2 * kMs},  {5, 31 * kMs}, {0, -base}};
    for (const auto& [id, offset] : tasks) {
        const int64_t due = base + offset;
        timer.at(due, [&, id = id, due] {
            const int64_t ranAt = DepartureTimer::nowNs();
            m.change([&] {
                order.push_back(id);
                early += ranAt < due ? 1 : 0;
            });
        });
    }
    ASSERT_TRUE(m.waitUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(early, 0);
}

TEST(DepartureTimer, StopDropsWhatIsNotDue) {
    Monitor m;
    int ran = 0;
    DepartureTimer timer;
    timer.at(DepartureTimer::nowNs(), [&] { m.change([&] { ++ran; }); });
    ASSERT_TRUE(m.waitUntil([&] { return ran == 1; }));
    timer.at(DepartureTimer::nowNs() + 60'000 * kMs, [&] { m.change([&] { ++ran; }); });
    timer.stop();
    timer.at(DepartureTimer::nowNs(), [&] { m.change([&] { ++ran; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m.locked([&] { return ran; }), 1);
}

}  // namespace
}  // namespace ov::test

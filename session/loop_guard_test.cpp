#include "session/loop_guard.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace ov {
namespace {

TEST(LoopGuard, TheTaskReachesItsOwnerOnlyWhileItLives) {
    auto owner = std::make_shared<int>(0);
    const EventLoop::Task strong = guarded(owner, [](int& n) { ++n; });
    const EventLoop::Task weak = guarded(std::weak_ptr<int>(owner), [](int& n) { n += 10; });
    strong();
    weak();
    EXPECT_EQ(*owner, 11);
    // The task holds the owner weakly: dropping the last owner ends it, and the task is then
    // a no-op.
    std::weak_ptr<int> watch = owner;
    owner.reset();
    EXPECT_TRUE(watch.expired());
    strong();
    weak();
}

TEST(LoopGuard, TheOwnerLivesUntilARunningTaskReturns) {
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    bool aliveInside = false;
    const EventLoop::Task task = guarded(owner, [&](int&) {
        owner.reset();  // the session's last owner goes away during its own task
        aliveInside = !watch.expired();
    });
    task();
    EXPECT_TRUE(aliveInside);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ov

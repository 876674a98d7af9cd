// Timers, posted tasks and the life cycle of the event loop, on a real socket.
// Timing checks are lower bounds only: a late loop never fails them.

#include "net/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/loop_test_support.hpp"
#include "net/udp_socket.hpp"

namespace ov {
namespace {

using test::ignoreDatagrams;
using test::Latch;
using test::millis;
using test::nowNs;

// Called inside a callback to block the loop thread, so that several timers come due before the
// next timer check.
void stallLoop(int64_t ns) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

TEST(EventLoopTimers, OneShotRunsOnceOnTheLoopThread) {
    std::atomic<int> runs{0};
    // Plain variables are enough: the loop thread writes them before it sets the latch, and the
    // test reads them after waiting for it.
    std::thread::id taskThread, timerThread;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    loop.post([&] { taskThread = std::this_thread::get_id(); });
    loop.after(millis(10), [&] {
        ++runs;
        timerThread = std::this_thread::get_id();
    });
    // Leaves 90 ms after the one-shot is due, in which a wrong second run would be counted.
    loop.after(millis(100), [&] { done.set(); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(timerThread, taskThread);
    EXPECT_NE(timerThread, std::this_thread::get_id());
}

// The timers are created in the order c, a, b, so "abc" can come only from their due times and not
// from their IDs.
TEST(EventLoopTimers, RunInDueOrderAcrossPasses) {
    std::string order;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    loop.post([&] {
        loop.after(millis(300), [&] { order += 'c'; });
        loop.after(millis(100), [&] { order += 'a'; });
        loop.after(millis(200), [&] { order += 'b'; });
        loop.after(millis(400), [&] { done.set(); });
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, "abc");
}

// The due times run against the IDs: z is due first but was created last of the three. One pass
// collects timers by ID, giving "xyz".
TEST(EventLoopTimers, DueInOnePassRunInIdOrder) {
    std::string order;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    loop.post([&] {
        loop.after(millis(3), [&] { order += 'x'; });
        loop.after(millis(2), [&] { order += 'y'; });
        loop.after(millis(1), [&] { order += 'z'; });
        // Created last, so it has the highest ID and runs after the other three although its delay
        // is the shortest.
        loop.after(0, [&] { done.set(); });
        stallLoop(millis(20));  // all four are due when this pass reaches its timers
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, "xyz");
}

TEST(EventLoopTimers, PeriodicTimerKeepsItsInterval) {
    constexpr int64_t kInterval = millis(20);
    std::vector<int64_t> runs;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    EventLoop::TimerId id = 0;
    // The timer is created on the loop thread so that id is assigned before the callback can first
    // read it, without a lock.
    loop.post([&] {
        id = loop.every(kInterval, [&] {
            runs.push_back(nowNs());
            if (runs.size() == 6) {
                loop.cancel(id);
                done.set();
            }
        });
    });
    ASSERT_TRUE(done.wait());
    ASSERT_EQ(runs.size(), 6u);
    for (size_t i = 1; i < runs.size(); ++i) {
        // Half the interval is allowed because re-arming counts from the start of the timer pass,
        // not from the callback. If a callback runs 5 ms into its pass, the next run can follow 15
        // ms later with a 20 ms interval.
        EXPECT_GE(runs[i] - runs[i - 1], kInterval / 2) << "run " << i;
    }
}

// The first run, at about 20 ms, is re-armed for 40 before its callback stalls until about 220.
// The overdue timer then runs once and is re-armed for about 240, instead of making up the missed
// runs one after another.
TEST(EventLoopTimers, PeriodicTimerAfterStallRunsOnceNotInBurst) {
    constexpr int64_t kInterval = millis(20);
    std::vector<int64_t> runs;
    int64_t stallEnd = 0;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    EventLoop::TimerId id = 0;
    loop.post([&] {
        id = loop.every(kInterval, [&] {
            runs.push_back(nowNs());
            if (runs.size() == 1) {
                stallLoop(millis(200));  // ten intervals go by without a pass
                stallEnd = nowNs();
            }
            if (runs.size() == 4) {
                loop.cancel(id);
                done.set();
            }
        });
    });
    ASSERT_TRUE(done.wait());
    ASSERT_EQ(runs.size(), 4u);
    // The second run cannot overlap the stall, since both happen on the loop thread.
    EXPECT_GE(runs[1], stallEnd);
    // Re-armed from the late run: the missed intervals are not made up.
    EXPECT_GE(runs[2] - runs[1], kInterval / 2);
    EXPECT_GE(runs[3] - runs[2], kInterval / 2);
}

TEST(EventLoopCancel, BeforeDueNeverRuns) {
    std::atomic<int> runs{0};
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    EventLoop::TimerId id = loop.after(millis(300), [&] { ++runs; });
    loop.cancel(id);
    loop.cancel(id);         // twice is harmless
    loop.cancel(id + 1000);  // so is an unknown ID
    // Due 100 ms after the cancelled timer would have been, so a run that slipped through would be
    // counted first.
    loop.after(millis(400), [&] { done.set(); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(runs.load(), 0);
}

// A periodic timer is re-armed before its callback runs, so cancelling from inside must remove the
// entry for the next run. The callback object itself stays alive until it returns, because the
// pass holds its own reference.
TEST(EventLoopCancel, PeriodicTimerCancellingItselfDoesNotRunAgain) {
    int runs = 0;
    int runsAtCheck = -1;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    EventLoop::TimerId id = 0;
    loop.post([&] {
        id = loop.every(millis(5), [&] {
            if (++runs == 3) {
                loop.cancel(id);
                // 100 ms is twenty intervals, ample time for a timer that survived its
                // cancellation to raise the count.
                loop.after(millis(100), [&] {
                    runsAtCheck = runs;
                    done.set();
                });
            }
        });
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(runsAtCheck, 3);
}

// The two kinds take different paths through cancel(): a collected one-shot has already left the
// timer table, while a collected periodic timer is still there, re-armed.
struct SamePassCase {
    const char* name;
    bool secondPeriodic;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const SamePassCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopCancelSamePass : public ::testing::TestWithParam<SamePassCase> {};

TEST_P(EventLoopCancelSamePass, FirstTimerCancellingSecondSkipsIt) {
    bool firstRan = false;
    int secondRuns = 0;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    EventLoop::TimerId second = 0;
    loop.post([&] {
        // Created first, so it has the lower ID and runs first. It captures second by reference
        // because that ID is assigned only afterwards.
        loop.after(millis(1), [&] {
            loop.cancel(second);
            firstRan = true;
        });
        auto count = [&] { ++secondRuns; };
        second =
            GetParam().secondPeriodic ? loop.every(millis(1), count) : loop.after(millis(1), count);
        // Waits long enough for a periodic timer that was skipped once but not removed to run
        // again.
        loop.after(millis(100), [&] { done.set(); });
        stallLoop(millis(20));  // both are collected by the same pass
    });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(firstRan);
    EXPECT_EQ(secondRuns, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventLoopCancelSamePass,
                         ::testing::Values(SamePassCase{"OneShot", false},
                                           SamePassCase{"Periodic", true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(EventLoopCancel, SecondTimerCancellingFirstInSamePassIsTooLate) {
    std::string order;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    EventLoop::TimerId first = 0;
    // Both timers are due after the stall and are collected together. Cancelling the first from
    // the second finds it already run, which must neither fail nor disturb the order.
    loop.post([&] {
        first = loop.after(millis(1), [&] { order += "first;"; });
        loop.after(millis(1), [&] {
            loop.cancel(first);  // already ran: ID order within a pass
            order += "second;";
            done.set();
        });
        stallLoop(millis(20));
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, "first;second;");
}

// The pass takes the queue before running it, so the inner post goes into the emptied queue and
// waits for the next pass. Timers are checked after tasks, so a zero-delay timer set by the task
// still runs in this pass.
TEST(EventLoopTasks, PostFromLoopThreadRunsInTheNextPass) {
    std::string order;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    loop.post([&] {
        loop.post([&] {
            order += "next-pass-task;";
            done.set();
        });
        loop.after(0, [&] { order += "this-pass-timer;"; });
        order += "task;";
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, "task;this-pass-timer;next-pass-task;");
}

// Order is promised only among the posts of one thread, so each poster has its own list, which
// must hold 0 to 1999 without gaps or repeats. The lists need no lock because only the loop thread
// appends to them.
TEST(EventLoopTasks, PostsFromManyThreadsRunOnceInPostingOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread::id> ranOn;
    int total = 0;
    Latch done;
    EventLoop loop(0);
    loop.start(ignoreDatagrams());
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                loop.post([&, t, i] {
                    seen[t].push_back(i);
                    // Adds an entry only when the thread changes, so a size of 1 at the end means
                    // that all tasks ran on one thread.
                    if (ranOn.empty() || ranOn.back() != std::this_thread::get_id()) {
                        ranOn.push_back(std::this_thread::get_id());
                    }
                    if (++total == kThreads * kPerThread) {
                        done.set();
                    }
                });
            }
        });
    }
    // Joined before the assertion below, which returns from the test on failure: destroying a
    // thread that is still joinable would end the program.
    for (auto& p : posters) {
        p.join();
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(ranOn.size(), 1u);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
        }
    }
}

// Both containers accept work before there is a thread. The first pass then finds both entries
// ready and runs the task before the timer.
TEST(EventLoopTasks, WorkAddedBeforeStartRunsAfterStart) {
    std::string order;
    Latch done;
    EventLoop loop(0);
    loop.post([&] { order += "task;"; });
    loop.after(0, [&] {
        order += "timer;";
        done.set();
    });
    loop.start(ignoreDatagrams());
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, "task;timer;");
}

// Without a start there is no thread to join, so destroying the loop frees the queue and the
// timers at once, along with the copies of token captured in them.
TEST(EventLoopLifecycle, DestructionDropsQueuedWorkWithoutRunningIt) {
    auto token = std::make_shared<int>(0);
    int runs = 0;
    {
        EventLoop loop(0);
        loop.post([&, token] { ++runs; });
        loop.after(0, [&, token] { ++runs; });
        loop.every(millis(1), [&, token] { ++runs; });
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(token.use_count(), 1);  // the callbacks were released
}

TEST(EventLoopLifecycle, WorkPostedAfterStopNeverRuns) {
    auto token = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    {
        EventLoop loop(0);
        loop.start(ignoreDatagrams());
        loop.stop();
        loop.stop();  // a second stop is harmless
        // The thread has been joined, so these calls only fill the containers, which are freed
        // with the loop at the end of the block.
        loop.post([&, token] { ++runs; });
        loop.after(0, [&, token] { ++runs; });
    }
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(token.use_count(), 1);
}

enum class StopFrom { task, timer, handler };

struct StopCase {
    const char* name;
    StopFrom from;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopStopFromCallback : public ::testing::TestWithParam<StopCase> {};

// Covers the three places from which user code runs on the loop thread. There stop() must return
// without joining, and the pass must still end the thread.
TEST_P(EventLoopStopFromCallback, ReturnsAndTheThreadEndsAfterThePass) {
    Latch returned;
    std::atomic<int> laterTimerRuns{0};
    EventLoop loop(0);
    // The latch is set only after stop() has come back, so a stop that waited for its own thread
    // would show as a timeout.
    auto stopHere = [&] {
        loop.stop();
        returned.set();
    };
    loop.start([&](std::span<const uint8_t>, const Endpoint&) {
        if (GetParam().from == StopFrom::handler) {
            stopHere();
        }
    });
    switch (GetParam().from) {
        case StopFrom::task:
            loop.post(stopHere);
            break;
        case StopFrom::timer:
            // Both timers are set from one task that then stalls, so one pass collects them. The
            // first stops the loop, and the second is skipped because the running flag is read
            // before each callback.
            loop.post([&] {
                loop.after(millis(1), stopHere);
                loop.after(millis(1), [&] { ++laterTimerRuns; });  // same pass, after the stop
                stallLoop(millis(20));
            });
            break;
        case StopFrom::handler: {
            UdpSocket peer;
            peer.open(0);
            const uint8_t bytes[] = {1, 2, 3};
            peer.sendTo(Endpoint{test::kLoopback, loop.localPort()}, bytes, sizeof bytes);
            break;
        }
    }
    ASSERT_TRUE(returned.wait()) << "stop did not return on the loop thread";
    // The flag is already false, so this call sends no wake-up and only joins. After it the
    // counter can no longer change.
    loop.stop();  // joins: the thread has ended or ends after its pass
    EXPECT_EQ(laterTimerRuns.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, EventLoopStopFromCallback,
                         ::testing::Values(StopCase{"Task", StopFrom::task},
                                           StopCase{"Timer", StopFrom::timer},
                                           StopCase{"Handler", StopFrom::handler}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The probe closes its socket on return, so a successful check does not keep the port taken.
bool portIsFree(uint16_t port) {
    UdpSocket probe;
    try {
        probe.open(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

TEST(EventLoopLifecycle, DestroyedFromItsOwnTaskReleasesTheSocketAfterThePass) {
    auto loop = std::make_unique<EventLoop>(0);
    const uint16_t port = loop->localPort();
    std::atomic<int> laterTimerRuns{0};
    Latch destroyed;
    loop->start(ignoreDatagrams());
    // The task uses a copied plain pointer for its calls, while the owning pointer is captured by
    // reference so that the task can reset it.
    EventLoop* raw = loop.get();
    raw->post([&, raw] {
        raw->after(0, [&] { ++laterTimerRuns; });
        // Runs the destructor on the loop thread: stop() returns at once and the thread is
        // detached. The running task is not destroyed with the loop object, because it sits in a
        // vector local to the thread's own run function.
        loop.reset();
        destroyed.set();
    });
    ASSERT_TRUE(destroyed.wait());
    // A detached thread cannot be joined, so the test polls for up to 10 seconds until the port
    // can be opened again. That happens once the thread has left its last pass and released the
    // socket.
    const int64_t limit = nowNs() + millis(10'000);
    while (!portIsFree(port) && nowNs() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(portIsFree(port));
    EXPECT_EQ(laterTimerRuns.load(), 0);
}

}  // namespace
}  // namespace ov

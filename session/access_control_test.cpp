// The PIN check and the shared, growing wrong-PIN lockout, driven by an injected clock.

#include "session/access_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov {
namespace {

constexpr uint64_t kStart = 1'000 * kNanosPerSecond;  // any steady-clock reading
constexpr uint64_t kSecond = kNanosPerSecond;
const std::string kPin = "482913";
const std::string kWho = "direct 127.0.0.1:40000";

class AccessControlTest : public ::testing::Test {
  protected:
    AuthVerdict attempt(const std::string& pin, bool authenticated = false) {
        return control.check(authenticated, pin, now, kWho,
                             [this](const std::string& line) { lines.push_back(line); });
    }
    // Five wrong PINs one second apart, starting now; the clock ends at the fifth.
    void lockOnce() {
        for (int i = 0; i < 5; ++i) {
            if (i > 0)
                now += kSecond;
            attempt("000000");
        }
    }

    AccessControl control{kPin};
    uint64_t now = kStart;
    std::vector<std::string> lines;
};

const AuthVerdict kRefused{false, 0, false};
const AuthVerdict kAdmitted{true, 0, true};

TEST_F(AccessControlTest, CorrectPinAdmits) {
    EXPECT_EQ(attempt(kPin), kAdmitted);
    EXPECT_TRUE(lines.empty());
}

TEST_F(AccessControlTest, FourWrongPinsDoNotLockTheFifthDoesWithLockSecondsZero) {
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(attempt("000000"), kRefused) << i;
        now += kSecond;
    }
    EXPECT_EQ(control.lockedUntil(), 0u);
    EXPECT_EQ(attempt(kPin), kAdmitted) << "four failures leave the door open";

    AccessControl fresh{kPin};
    std::vector<std::string> log;
    auto record = [&](const std::string& line) { log.push_back(line); };
    for (int i = 0; i < 4; ++i)
        fresh.check(false, "111111", kStart + i * kSecond, kWho, record);
    EXPECT_EQ(fresh.check(false, "111111", kStart + 4 * kSecond, kWho, record), kRefused);
    EXPECT_EQ(fresh.lockedUntil(), kStart + 4 * kSecond + 30 * kSecond);
    EXPECT_EQ(fresh.recentFailures(), 0u);
    EXPECT_EQ(fresh.nextLockSeconds(), 60u);
    const std::vector<std::string> expected = {
        "wrong PIN from direct 127.0.0.1:40000 (1 in the last minute)",
        "wrong PIN from direct 127.0.0.1:40000 (2 in the last minute)",
        "wrong PIN from direct 127.0.0.1:40000 (3 in the last minute)",
        "wrong PIN from direct 127.0.0.1:40000 (4 in the last minute)",
        "wrong PIN from direct 127.0.0.1:40000 (5 in the last minute)",
        "too many wrong PINs: locked for 30 s",
    };
    EXPECT_EQ(log, expected);
}

TEST_F(AccessControlTest, DuringALockEvenTheCorrectPinGetsTheRemainingTimePlusOne) {
    lockOnce();
    const uint64_t lockStart = now;
    struct Case {
        uint64_t after;
        uint16_t lockSeconds;
    };
    const Case cases[] = {
        {0, 31},           {1, 30},  // 1 ns in: 29.999… s left, truncated to 29, plus 1
        {kSecond / 2, 30}, {kSecond, 30}, {29 * kSecond, 2}, {30 * kSecond - 1, 1},
    };
    for (const Case& c : cases) {
        now = lockStart + c.after;
        EXPECT_EQ(attempt(kPin), (AuthVerdict{false, c.lockSeconds, false})) << c.after;
    }
    const size_t logged = lines.size();
    now = lockStart + 30 * kSecond;
    EXPECT_EQ(attempt(kPin), kAdmitted) << "the lock ends exactly at lockedUntil";
    EXPECT_EQ(lines.size(), logged) << "refusals during a lock are not logged as failures";
}

TEST_F(AccessControlTest, WrongPinsAMinuteApartNeverLock) {
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(attempt("999999"), kRefused);
        EXPECT_EQ(control.recentFailures(), 1u);
        now += 60 * kSecond;
    }
    EXPECT_EQ(control.lockedUntil(), 0u);
}

TEST_F(AccessControlTest, FailuresJustUnderAMinuteOldStillCount) {
    attempt("999999");
    now += 60 * kSecond - 1;  // 59 999 999 999 ns: still inside the minute
    attempt("999999");
    EXPECT_EQ(control.recentFailures(), 2u);
    now += 1;  // the first is now exactly 60 s old
    attempt("999999");
    EXPECT_EQ(control.recentFailures(), 2u);
}

TEST_F(AccessControlTest, LockLengthsDoubleUpTo3600) {
    const uint64_t expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
    for (uint64_t seconds : expected) {
        lockOnce();
        EXPECT_EQ(control.lockedUntil(), now + seconds * kSecond);
        EXPECT_EQ(lines.back(),
                  "too many wrong PINs: locked for " + std::to_string(seconds) + " s");
        now = control.lockedUntil();
    }
    EXPECT_EQ(control.nextLockSeconds(), kMaxLockSeconds);
}

TEST_F(AccessControlTest, ACorrectPinBetweenLocksBringsTheLengthBackTo30) {
    lockOnce();
    now = control.lockedUntil();
    lockOnce();
    EXPECT_EQ(control.lockedUntil(), now + 60 * kSecond);
    now = control.lockedUntil();
    attempt("000000");
    attempt("000000");
    EXPECT_EQ(attempt(kPin), kAdmitted);
    EXPECT_EQ(control.recentFailures(), 0u) << "a correct PIN forgets earlier failures";
    now += kSecond;
    lockOnce();
    EXPECT_EQ(control.lockedUntil(), now + 30 * kSecond);
}

TEST_F(AccessControlTest, AnAuthenticatedPeerIsToldAcceptedEvenDuringALock) {
    lockOnce();
    EXPECT_EQ(attempt("anything", true), (AuthVerdict{true, 0, false}));
    EXPECT_EQ(attempt(kPin, true), (AuthVerdict{true, 0, false}));
    EXPECT_GT(control.lockedUntil(), now) << "the lock is not consulted, nor changed";
}

TEST(AccessControl, EveryKindOfWrongPinCountsAsOneFailure) {
    const std::string wrong[] = {
        "482914",                   // one digit off
        "48291",                    // shorter
        "4829130",                  // longer, same prefix
        "",                         // empty
        std::string("48291\0", 6),  // right length, a NUL for the last digit
    };
    for (const std::string& pin : wrong) {
        AccessControl control{kPin};
        EXPECT_EQ(control.check(false, pin, kStart, kWho, nullptr), kRefused) << pin;
        EXPECT_EQ(control.recentFailures(), 1u) << pin;
    }
}

TEST_F(AccessControlTest, SetPinReplacesThePinAndKeepsTheLock) {
    lockOnce();
    control.setPin("123456");
    EXPECT_GT(control.lockedUntil(), now);
    EXPECT_EQ(control.nextLockSeconds(), 60u);
    now = control.lockedUntil();
    EXPECT_EQ(attempt(kPin), kRefused) << "the old PIN no longer opens";
    EXPECT_EQ(attempt("123456"), kAdmitted);
}

}  // namespace
}  // namespace ov

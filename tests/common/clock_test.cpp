/*
 * Checks the hand-driven clock and the real one behind the same Clock interface. Manual time is
 * read, advanced and read again, so exact differences can be expected; real time can only be
 * bracketed between two direct readings.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using tv::Clock;
using tv::ManualClock;

TEST(ManualClock, MovesOnlyWhenToldAndBothTimesTogether) {
    ManualClock clock(1'800'000'000.0);
    const auto steady = clock.steady_now();
    const auto wall = clock.system_now();
    EXPECT_EQ(clock.epoch_seconds(), 1'800'000'000.0);
    EXPECT_EQ(clock.steady_now(), steady);

    clock.advance(899s);
    clock.advance(1s);
    EXPECT_EQ(clock.steady_now() - steady, 900s);
    EXPECT_EQ(clock.system_now() - wall, 900s);
    // Whole seconds stay exact, so a limit of "900 s after" holds to the second.
    EXPECT_EQ(clock.epoch_seconds() - 1'800'000'000.0, 900.0);

    clock.advance(1500ms);
    // 900 s from above plus 1.5 s: the fraction must survive the conversion to a double.
    EXPECT_DOUBLE_EQ(clock.epoch_seconds(), 1'800'000'901.5);
}

TEST(ManualClock, StartsAtAGivenWallTimeOrNow) {
    const auto start = Clock::System::time_point(std::chrono::hours(24 * 365 * 56));
    EXPECT_EQ(ManualClock(start).system_now(), start);

    const auto before = Clock::System::now();
    const ManualClock now;
    // A default-made clock starts at the current time, which must lie between readings taken
    // before and after.
    EXPECT_GE(now.system_now(), before);
    EXPECT_LE(now.system_now(), Clock::System::now());
}

TEST(RealClock, IsTheMachinesClock) {
    const Clock& clock = tv::real_clock();
    const auto before = Clock::System::now();
    const auto seen = clock.system_now();
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, Clock::System::now());
    const auto first = clock.steady_now();
    EXPECT_GE(clock.steady_now(), first);
    // Each call must return the same object, not an equal one.
    EXPECT_EQ(&tv::real_clock(), &clock);
}

}  // namespace

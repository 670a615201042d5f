/*
 * Checks the random byte and range helpers and the clocks that tests move by hand. Manual clocks
 * are advanced and read directly; after that, wall clock readings become UTC timestamps of whole
 * seconds plus nanoseconds, and a scoped replacement shows that the free functions read whichever
 * clock is in place.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "ve_core/clock_timestamp.hpp"
#include "ve_core/random_bytes.hpp"
#include "ve_core/steady_clock.hpp"
#include "ve_core/wall_clock.hpp"

namespace {

TEST(RandomBytes, FillsBuffersThatDiffer) {
    std::array<std::uint8_t, 16> a{}, b{};
    ASSERT_TRUE(ve_core::random_bytes(a));
    ASSERT_TRUE(ve_core::random_bytes(b));
    // Two 16-byte draws agree by chance once in 2^128, so equal arrays mean that the buffers were
    // left unfilled.
    EXPECT_NE(a, b);
}

TEST(RandomBytes, BelowStaysInRangeAndCoversIt) {
    EXPECT_FALSE(ve_core::random_below(0).has_value());
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto v = ve_core::random_below(7);
        ASSERT_TRUE(v.has_value());
        ASSERT_LT(*v, 7u);
        seen.insert(*v);
    }
    // A given value escapes 2000 even draws with a chance of (6/7)^2000, so a missing one is not
    // bad luck.
    EXPECT_EQ(seen.size(), 7u);
}

TEST(Clocks, ManualClocksMoveOnlyWhenTold) {
    ve_core::ManualWallClock wall(std::chrono::system_clock::time_point(std::chrono::seconds(1000)));
    wall.advance(std::chrono::seconds(900));
    EXPECT_EQ(wall.now().time_since_epoch(), std::chrono::seconds(1900));
    ve_core::ManualSteadyClock steady;
    auto t0 = steady.now();
    steady.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(steady.now() - t0, std::chrono::milliseconds(500));
    const ve_core::WallClock& system = ve_core::system_wall_clock();
    EXPECT_GT(system.now().time_since_epoch().count(), 0);
    auto ours = ve_core::system_steady_clock().now();
    // The order of the two readings matters: a steady clock never runs backwards, so the later one
    // cannot be smaller.
    EXPECT_LE(ours, std::chrono::steady_clock::now());
}

}  // namespace

namespace ve_core {
namespace {

TEST(ClockTimestamp, ReadingsBecomeUtcTimestamps) {
    using namespace std::chrono;
    EXPECT_EQ(to_timestamp(system_clock::time_point(seconds(1'700'000'000) + milliseconds(250))),
              (json::Timestamp{1'700'000'000, 250'000'000}));
    // Seconds round down, not towards zero: -1 ns is second -1 plus 999,999,999 ns, which keeps
    // the nanosecond part from going negative.
    EXPECT_EQ(to_timestamp(system_clock::time_point(-nanoseconds(1))), (json::Timestamp{-1, 999'999'999}));
    ManualWallClock clock(system_clock::time_point(seconds(42)));
    ScopedWallClock use(clock);
    EXPECT_EQ(timestamp_now(), (json::Timestamp{42, 0}));
    EXPECT_EQ(unix_now(), 42);
}

}  // namespace
}  // namespace ve_core

/*
 * Checks how a failing coroutine is run again, and how long the retry helpers wait between runs.
 * Each test drives a helper through block_on with a body that counts its runs, and a recording
 * sleeper keeps the waits it is asked for, so the timing is compared exactly without spending it.
 * The last test uses the real sleeper, on a runtime of its own.
 */
#include "ve_core/retry.hpp"

#include <gtest/gtest.h>

#include "ve_core/runtime.hpp"
#include "ve_core/sleeper.hpp"

namespace {

using namespace std::chrono_literals;
using ve_core::RecordingSleeper;
using Outcome = ve_core::expected<int, std::string>;

TEST(RetryWithBackoff, WaitsDoubleAfterEachRetryableFailure) {
    RecordingSleeper sleeper;
    int runs = 0;
    auto r = ve_core::runtime::engine_runtime().block_on(ve_core::retry_with_backoff(
        5, 800ms, [](const std::string&) { return true; }, sleeper,
        [&runs]() -> asio::awaitable<Outcome> {
            ++runs;
            co_return ve_core::unexpected(std::string("busy"));
        }));
    // There are two layers here: r tells whether the coroutine itself ran to its end, and *r holds
    // the outcome of the last run.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->error(), "busy");
    // Five runs have four gaps between them, so no wait follows the last failure.
    EXPECT_EQ(runs, 5);
    // Every wait went to the recording sleeper, which returns at once.
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds>{800ms, 1600ms, 3200ms, 6400ms}));
}

TEST(RetryWithBackoff, StopsAtSuccessOrAtAnErrorThatIsNotRetryable) {
    RecordingSleeper sleeper;
    int runs = 0;
    auto r = ve_core::runtime::engine_runtime().block_on(ve_core::retry_with_backoff(
        5, 800ms, [](const std::string&) { return true; }, sleeper,
        [&runs]() -> asio::awaitable<Outcome> {
            // The counter is 0 and 1 on the two failing runs; the third returns 9, which leaves
            // two waits.
            if (runs++ < 2) co_return ve_core::unexpected(std::string("busy"));
            co_return 9;
        }));
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ(**r, 9);
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds>{800ms, 1600ms}));

    RecordingSleeper fatal_sleeper;
    // The counter is shared with the first half of the test, so it starts again from zero.
    runs = 0;
    auto fatal = ve_core::runtime::engine_runtime().block_on(ve_core::retry_with_backoff(
        5, 800ms, [](const std::string& e) { return e != "denied"; }, fatal_sleeper,
        [&runs]() -> asio::awaitable<Outcome> {
            ++runs;
            co_return ve_core::unexpected(std::string("denied"));
        }));
    ASSERT_TRUE(fatal.has_value());
    EXPECT_EQ(fatal->error(), "denied");
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(fatal_sleeper.waits().empty());
}

TEST(RetryOnSchedule, TakesItsWaitsFromTheScheduleAndCanWaitAfterTheLast) {
    // The schedule counts from zero: n = 0 gives 750 ms and n = 3 gives 3000 ms.
    auto steps = [](unsigned n) { return std::chrono::milliseconds(750) * static_cast<int>(n + 1); };
    for (auto final_wait : {ve_core::FinalWait::Skip, ve_core::FinalWait::Keep}) {
        RecordingSleeper sleeper;
        int runs = 0;
        auto r = ve_core::runtime::engine_runtime().block_on(ve_core::retry_on_schedule(
            4, steps, [](const std::string&) { return true; }, sleeper,
            [&runs]() -> asio::awaitable<Outcome> {
                ++runs;
                co_return ve_core::unexpected(std::string("busy"));
            },
            final_wait));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->error(), "busy");
        EXPECT_EQ(runs, 4);
        std::vector<std::chrono::milliseconds> expected{750ms, 1500ms, 2250ms};
        // Keep also waits after the fourth and last failure, which asks the schedule for n = 3.
        if (final_wait == ve_core::FinalWait::Keep) expected.push_back(3000ms);
        EXPECT_EQ(sleeper.waits(), expected);
    }
}

TEST(TimerSleeper, WaitsOnTheRuntimeWithoutHoldingAThread) {
    ve_core::runtime::Runtime rt(1, 1);
    auto start = std::chrono::steady_clock::now();
    auto r = rt.block_on([]() -> asio::awaitable<void> {
        auto sleeper = ve_core::default_sleeper();
        co_await sleeper->sleep(20ms);
    }());
    EXPECT_TRUE(r.has_value());
    // This is a lower bound alone, since a busy machine may wake the task late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace

// Room shared by the readers of one peer: a take waits for room, room comes back
// when what holds it is shrunk, released or destroyed, and closing ends the waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "collab_session_support.hpp"
#include "ve_collab/byte_budget.hpp"

namespace {

using namespace ve_collab_test;
using ve_collab::ByteBudget;
using ve_collab::HeldBytes;

// Takes `n` bytes on the runtime; `done` is set with whether room was given.
struct PendingTake {
    std::shared_ptr<std::atomic<int>> state = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 got, 2 refused
    std::shared_ptr<std::optional<HeldBytes>> held = std::make_shared<std::optional<HeldBytes>>();

    PendingTake(ByteBudget& budget, std::size_t n) {
        auto s = state;
        auto h = held;
        ve_core::runtime::engine_runtime().spawn([](ByteBudget& b, std::size_t n, auto s, auto h) -> asio::awaitable<void> {
            *h = co_await b.take(n);
            s->store(h->has_value() ? 1 : 2);
        }(budget, n, s, h));
    }
    bool waiting() const { return state->load() == 0; }
};

TEST(ByteBudget, TakesWaitForRoomThatReleasesGiveBack) {
    ByteBudget budget(100);
    EXPECT_FALSE(run(budget.take(101)).has_value());  // could never fit: refused at once

    std::optional<HeldBytes> first = run(budget.take(60));
    ASSERT_TRUE(first.has_value());
    PendingTake second(budget, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(second.waiting());

    first->shrink_to(50);  // 50 free: still too little
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(second.waiting());
    EXPECT_EQ(budget.held(), 50u);

    first->shrink_to(40);
    ASSERT_TRUE(eventually([&] { return second.state->load() == 1; }));
    EXPECT_EQ(budget.held(), 100u);

    // Moving the room hands it over once; destroying the holder gives it back.
    HeldBytes moved = std::move(**second.held);
    second.held->reset();
    EXPECT_EQ(budget.held(), 100u);
    { HeldBytes gone = std::move(moved); }
    EXPECT_EQ(budget.held(), 40u);
    first->release();
    first->release();
    EXPECT_EQ(budget.held(), 0u);
}

TEST(ByteBudget, ClosingEndsWaitsAndKeepsWhatIsHeld) {
    ByteBudget budget(10);
    std::optional<HeldBytes> held = run(budget.take(10));
    ASSERT_TRUE(held.has_value());
    PendingTake waiting(budget, 1);
    budget.close();
    ASSERT_TRUE(eventually([&] { return waiting.state->load() == 2; }));
    EXPECT_EQ(budget.held(), 10u);
    held.reset();
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_FALSE(run(budget.take(1)).has_value());
}

}  // namespace

#include "ve_core/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <stdexcept>

#include "ve_core/invariant.hpp"

namespace {

using namespace std::chrono_literals;
using ve_core::runtime::Runtime;
using ve_core::runtime::RuntimeErrorKind;

asio::awaitable<int> answer_after(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
    co_return 42;
}

TEST(Runtime, BlockOnRunsTheBodyAndReturnsItsValue) {
    Runtime rt(2, 1);
    auto r = rt.block_on(answer_after(10ms));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 42);
    auto v = rt.block_on([]() -> asio::awaitable<void> { co_return; }());
    EXPECT_TRUE(v.has_value());
}

TEST(Runtime, BlockOnFromAWorkerThreadRefusesInsteadOfDeadlocking) {
    Runtime rt(1, 1);
    auto outer = rt.block_on([&rt]() -> asio::awaitable<int> {
        auto inner = rt.block_on(answer_after(1ms));
        EXPECT_TRUE(rt.on_worker_thread());
        co_return inner.has_value() ? 0 : static_cast<int>(inner.error().kind);
    }());
    ASSERT_TRUE(outer.has_value());
    EXPECT_EQ(*outer, static_cast<int>(RuntimeErrorKind::NestedBlockOn));
    EXPECT_FALSE(rt.on_worker_thread());
}

TEST(Runtime, AnExceptionInTheBodyBecomesAnErrorValue) {
    Runtime rt(1, 1);
    auto r = rt.block_on([]() -> asio::awaitable<int> {
        VE_INVARIANT(false, "sequence index out of range");
        co_return 1;
    }());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RuntimeErrorKind::Failed);
    EXPECT_NE(r.error().text().find("sequence index out of range"), std::string::npos) << r.error().text();
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndResumesOnThem) {
    Runtime rt(1, 2);
    auto r = rt.block_on([&rt]() -> asio::awaitable<bool> {
        bool on_worker_inside = true;
        int v = co_await ve_core::runtime::run_blocking(rt, [&] {
            on_worker_inside = rt.on_worker_thread();
            return 7;
        });
        co_return v == 7 && !on_worker_inside && rt.on_worker_thread();
    }());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r);
}

TEST(Runtime, ProcessRuntimeIsOneInstanceWithAWorkerPerCore) {
    auto& a = ve_core::runtime::engine_runtime();
    auto& b = ve_core::runtime::engine_runtime();
    EXPECT_EQ(&a, &b);
    EXPECT_GE(a.worker_count(), 2u);
}

}  // namespace

// An awaited send that is cancelled ends its transfer at once: the server sees the
// connection closed and the awaiting side gets a Send error.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <variant>

#include "ve_core/http/client.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using ve_core::http::HttpClient;
using ve_core::http::HttpRequest;
using ve_core::http::HttpResult;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

// Polls every 10 ms for at most 30 s (3000 rounds) and may return fewer than `count` entries, so
// callers have to check the size.
std::vector<std::chrono::milliseconds> wait_for_closes(const FakeServer& fake, std::size_t count) {
    std::vector<std::chrono::milliseconds> closes;
    for (int i = 0; i < 3000 && closes.size() < count; ++i) {
        std::this_thread::sleep_for(10ms);
        closes = fake.stall_closes();
    }
    return closes;
}

TEST(HttpCancellation, ALostRaceClosesTheConnection) {
    FakeServer fake;
    // The reply never completes, so the send can end only by being cancelled or by running into a
    // limit.
    fake.script("POST", "/stall", ScriptedReply::stalled());
    const HttpClient client;
    auto race = [&]() -> asio::awaitable<bool> {
        // The timer runs on the coroutine's own executor, which is the strand chosen below.
        asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
        // The operator starts both sides, takes the first to finish and cancels the other. Index 0
        // is the send and index 1 the timer, so true means that the timer won.
        auto r = co_await (client.send(HttpRequest::post(fake.base_url() + "/stall").json("{}")) ||
                           timer.async_wait(asio::use_awaitable));
        co_return r.index() == 1;
    };
    auto& rt = ve_core::runtime::engine_runtime();
    // Both sides of the race run as separate coroutines, and the strand keeps them from running at
    // the same time on different threads.
    auto timer_won = rt.block_on(asio::co_spawn(asio::make_strand(rt.executor()), race(), asio::use_awaitable));
    ASSERT_TRUE(timer_won.has_value());
    EXPECT_TRUE(*timer_won);
    const auto closes = wait_for_closes(fake, 1);
    ASSERT_EQ(closes.size(), 1u);
    // Closed by the lost race (after 200 ms), long before any limit of the transfer.
    EXPECT_LT(closes[0], 15s);
}

TEST(HttpCancellation, TheCancelledSendEndsWithASendError) {
    FakeServer fake;
    fake.script("GET", "/stall", ScriptedReply::stalled());
    const HttpClient client;
    auto& rt = ve_core::runtime::engine_runtime();
    auto strand = asio::make_strand(rt.executor());
    // The signal and the promise are used by reference from the strand, so they must outlive the
    // transfer.
    asio::cancellation_signal signal;
    // Carries the result from the strand to the test thread, which waits on its future.
    std::promise<HttpResult> done;
    asio::co_spawn(strand, client.send(HttpRequest::get(fake.base_url() + "/stall")),
                   asio::bind_cancellation_slot(signal.slot(), [&done](std::exception_ptr, HttpResult r) {
                       done.set_value(std::move(r));
                   }));
    // Wait until the request is with the server, then cancel from the strand.
    for (int i = 0; i < 500 && fake.request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    // A cancellation signal is not safe to use from several threads, so it is emitted on the
    // strand where the coroutine runs.
    asio::post(strand, [&signal] { signal.emit(asio::cancellation_type::terminal); });
    auto result = done.get_future();
    // The wait is bounded, so a cancellation that is ignored shows up as a failed check.
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    auto r = result.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ve_core::http::HttpErrorKind::Send);
    EXPECT_EQ(r.error().text(), "error sending request: the request was cancelled");
    // The error alone would not prove that the transfer ended, so the server must have seen the
    // connection close too.
    EXPECT_EQ(wait_for_closes(fake, 1).size(), 1u);
}

}  // namespace

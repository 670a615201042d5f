#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <future>
#include <thread>

#include "ve_core/http/client.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace std::chrono_literals;
using ve_core::http::HttpClient;
using ve_core::http::HttpRequest;
using ve_core::http::HttpResult;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

asio::awaitable<std::vector<HttpResult>> send_all(const HttpClient& client, std::string url, int n) {
    // Start every request, then collect them: they are in flight together.
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::future<HttpResult>> pending;
    for (int i = 0; i < n; ++i) {
        pending.push_back(asio::co_spawn(ex, client.send(HttpRequest::get(url)), asio::use_future));
    }
    std::vector<HttpResult> results;
    co_await ve_core::runtime::run_blocking(ve_core::runtime::engine_runtime(), [&] {
        for (auto& f : pending) results.push_back(f.get());
    });
    co_return results;
}

TEST(HttpConcurrency, ManyAwaitedRequestsOverlapAndHoldNoRuntimeThread) {
    FakeServer fake;
    fake.always("GET", "/slow", ScriptedReply::text(200, "done").at_gate());
    HttpClient client;
    auto& rt = ve_core::runtime::engine_runtime();

    std::thread batch([&] {
        auto results = rt.block_on(send_all(client, fake.base_url() + "/slow", 32));
        ASSERT_TRUE(results.has_value());
        for (auto& r : *results) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->body, "done");
        }
    });
    // The server answers none of them until all 32 are in: one at a time would
    // never get there.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (fake.waiting_at_gate() < 32 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fake.waiting_at_gate(), 32u);
    // With all of them waiting, the runtime still runs other work: no thread of it
    // is held by a request.
    auto timer = std::async(std::launch::async, [&] {
        return rt.block_on([]() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
            co_await t.async_wait(asio::use_awaitable);
        }());
    });
    const bool timer_ran = timer.wait_for(60s) == std::future_status::ready;
    fake.open_gate();
    batch.join();
    EXPECT_TRUE(timer_ran);
    EXPECT_TRUE(timer.get().has_value());
    EXPECT_EQ(fake.request_count(), 32u);
}

TEST(HttpSecrets, NoTokenOrQueryReachesALogRecordOrAnErrorText) {
    ve_core::log::set_levels("trace");
    ve_core::log::Capture capture;
    FakeServer fake;
    fake.always("GET", "/ok", ScriptedReply::text(200, "fine"));
    fake.always("GET", "/fail", ScriptedReply::text(500, "broken"));
    fake.always("GET", "/stall", ScriptedReply::stalled());
    HttpClient client;
    std::vector<std::string> texts;
    auto run = [&](std::string url, bool timeout) {
        auto request = HttpRequest::get(url + "?key=SECRET-456");
        request.header("Authorization", "Bearer SECRET-123");
        if (timeout) request.timeout = 100ms;
        for (int mode = 0; mode < 2; ++mode) {
            HttpResult r = mode == 0 ? client.send_blocking(request)
                                     : *ve_core::runtime::engine_runtime().block_on(client.send(request));
            if (!r) {
                texts.push_back(r.error().text());
                texts.push_back(r.error().detail());
            }
        }
    };
    run(fake.base_url() + "/ok", false);
    run(fake.base_url() + "/fail", false);
    run(fake.base_url() + "/stall", true);
    run("http://203.0.113.5/refused", false);
    run("http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()) + "/closed", false);
    fake.stop();
    ve_core::log::set_levels("info");

    EXPECT_GE(texts.size(), 6u);
    auto records = capture.records();
    EXPECT_FALSE(records.empty());
    for (const auto& rec : records) texts.push_back(rec.message);
    for (const auto& t : texts) {
        EXPECT_EQ(t.find("SECRET-123"), std::string::npos) << t;
        EXPECT_EQ(t.find("SECRET-456"), std::string::npos) << t;
    }
}

}  // namespace

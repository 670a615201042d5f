/*
 * Sends a prepared request in one of two ways. send_blocking runs the transfer on the calling
 * thread and lets detail::finish turn the result into a reply or an error. send gives the transfer
 * to the shared TransferEngine under a fresh id and suspends the coroutine, which resumes through
 * the handler that PostCompletion posts. A request that prepare refuses returns its error at once
 * and is never started.
 */
#include "ve_core/http/client.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

#include "transfer.hpp"
#include "transfer_engine.hpp"

namespace ve_core::http {

HttpResult HttpClient::send_blocking(HttpRequest request) const {
    auto transfer = detail::prepare(std::move(request), options_);
    if (!transfer) return ve_core::unexpected(transfer.error());
    CURLcode code = curl_easy_perform((*transfer)->easy);
    return detail::finish(**transfer, code);
}

namespace {

// Hands the result back to the awaiting coroutine's executor, so the transfer
// thread never runs engine code.
template <class Handler>
class PostCompletion final : public detail::Completion {
public:
    explicit PostCompletion(Handler handler)
        : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}

    // Works once only: handler, result and work guard are all moved into the posted function, so
    // the executor is copied out first.
    void complete(HttpResult result) override {
        auto ex = work_.get_executor();
        asio::post(ex, [h = std::move(handler_), r = std::move(result), w = std::move(work_)]() mutable {
            std::move(h)(std::move(r));
        });
    }

private:
    // Declared before handler_ because members are initialised in this order, and the executor
    // must be read from the handler before it is moved. The guard keeps the executor's context
    // from running out of work while the transfer is under way.
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
    Handler handler_;
};

}  // namespace

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) const {
    auto transfer = detail::prepare(std::move(request), options_);
    if (!transfer) co_return ve_core::unexpected(transfer.error());
    auto initiation = [](auto handler, std::unique_ptr<detail::Transfer> t) {
        using H = decltype(handler);
        auto& engine = detail::TransferEngine::instance();
        const std::uint64_t id = engine.next_id();
        // A cancelled await (a lost race against a time limit) ends the transfer
        // itself, so an abandoned request holds no connection and reads no body.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            // Captures just the id, since the transfer itself is moved to the engine below.
            slot.assign([id](asio::cancellation_type) { detail::TransferEngine::instance().cancel(id); });
        }
        engine.submit(id, std::move(t), std::make_unique<PostCompletion<H>>(std::move(handler)));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(HttpResult)>(
        initiation, asio::use_awaitable, std::move(*transfer));
}

}  // namespace ve_core::http

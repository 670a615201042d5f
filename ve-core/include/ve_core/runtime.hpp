#pragma once
// The engine's one task runtime: worker threads (one per core) running
// coroutines, timers and strands, and a separate pool for work that blocks a
// thread (files, child processes). Engine entry points enter it with block_on.
// Each worker runs its own event loop: what a task spawns or creates with the
// current executor stays on the task's worker, so handing work between the
// tasks of one job (a socket's reader, a stream, a writer) wakes no other thread.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ve_core/expected.hpp"

namespace ve_core::runtime {

enum class RuntimeErrorKind {
    // block_on was entered from one of the runtime's own worker threads, where
    // waiting would hold the thread the body may need.
    NestedBlockOn,
    // The body ended with an exception (a broken invariant or a library failure).
    Failed,
};

struct RuntimeError {
    RuntimeErrorKind kind = RuntimeErrorKind::Failed;
    std::string detail;

    std::string text() const;
};

class Runtime {
public:
    // 0 workers means one per core; 0 blocking threads means four.
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // On a worker thread, that worker's executor; elsewhere the next worker in turn.
    asio::any_io_executor executor() noexcept;
    // The next worker in turn wherever it is called from: for long-lived work that
    // should not pile onto the caller's worker (one connection among many).
    asio::any_io_executor next_executor() noexcept;
    asio::any_io_executor blocking_executor() noexcept { return blocking_.context.get_executor(); }
    unsigned worker_count() const noexcept { return static_cast<unsigned>(workers_.size()); }

    // True on one of this runtime's worker threads.
    bool on_worker_thread() const noexcept;
    // The calling worker's index (below worker_count()); none off the workers.
    std::optional<unsigned> current_worker() const noexcept;

    // Starts `task` on the calling worker, or on the next one when called from
    // elsewhere, and lets it run on its own. A task that ends with an exception is
    // logged as "task {name} failed: {text}" (target ve_core::runtime), and
    // `on_failure`, when given, is called with the exception's text on the worker,
    // so that whatever the task served can show it died.
    void spawn(std::string name, asio::awaitable<void> task,
               std::function<void(std::string_view)> on_failure = {});
    // The same for a task without a name of its own: logged as "task".
    void spawn(asio::awaitable<void> task) { spawn("task", std::move(task)); }

    // Runs `body` on the workers while the calling thread waits, and hands back its
    // result. From a worker thread it refuses at once instead of deadlocking.
    template <class T>
    ve_core::expected<T, RuntimeError> block_on(asio::awaitable<T> body);

private:
    // An event loop whose pending work can be dropped while every other loop of
    // the runtime still exists: dropped work may touch objects of another loop.
    class Loop : public asio::io_context {
    public:
        explicit Loop(int concurrency_hint) : asio::io_context(concurrency_hint) {}
        void drop_pending() { shutdown(); }
    };
    // One thread draining its own loop; the hint lets the loop skip the
    // bookkeeping it would need for several threads.
    struct Worker {
        Loop context{1};
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
        std::thread thread;
    };
    // Threads sharing one loop: blocking work, where any free thread will do.
    struct Pool {
        Loop context{ASIO_CONCURRENCY_HINT_DEFAULT};
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
        std::vector<std::thread> threads;
    };
    static RuntimeError failure(std::exception_ptr e);
    RuntimeError nested() const;

    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<unsigned> next_{0};
    Pool blocking_;
};

// The process-wide runtime, created on first use and shared by every engine module.
Runtime& engine_runtime();

template <class T>
ve_core::expected<T, RuntimeError> Runtime::block_on(asio::awaitable<T> body) {
    if (on_worker_thread()) return ve_core::unexpected(nested());
    std::promise<ve_core::expected<T, RuntimeError>> done;
    auto result = done.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(executor(), std::move(body), [&done](std::exception_ptr e) {
            if (e) done.set_value(ve_core::unexpected(failure(e)));
            else done.set_value({});
        });
    } else {
        asio::co_spawn(executor(), std::move(body), [&done](std::exception_ptr e, T value) {
            if (e) done.set_value(ve_core::unexpected(failure(e)));
            else done.set_value(std::move(value));
        });
    }
    return result.get();
}

// Runs `fn` on the blocking pool of `rt` and resumes the caller on its own executor
// with fn's result, so a runtime worker is never held while `fn` blocks.
namespace detail {
template <class R>
struct BlockingSignature {
    using type = void(std::exception_ptr, R);
};
template <>
struct BlockingSignature<void> {
    using type = void(std::exception_ptr);
};
}  // namespace detail

template <class F>
auto run_blocking(Runtime& rt, F fn) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    using Sig = typename detail::BlockingSignature<R>::type;
    auto initiation = [&rt](auto handler, F f) {
        auto caller = asio::get_associated_executor(handler, rt.executor());
        auto work = asio::make_work_guard(caller);
        asio::post(rt.blocking_executor(), [h = std::move(handler), f = std::move(f), work = std::move(work)]() mutable {
            std::exception_ptr error;
            if constexpr (std::is_void_v<R>) {
                try {
                    f();
                } catch (...) {
                    error = std::current_exception();
                }
                auto ex = work.get_executor();
                asio::post(ex, [h = std::move(h), error]() mutable { h(error); });
            } else {
                std::optional<R> value;
                try {
                    value.emplace(f());
                } catch (...) {
                    error = std::current_exception();
                }
                auto ex = work.get_executor();
                asio::post(ex, [h = std::move(h), error, value = std::move(value)]() mutable {
                    if (value) h(error, std::move(*value));
                    else h(error, R{});
                });
            }
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, Sig>(initiation, asio::use_awaitable,
                                                                              std::move(fn));
}

}  // namespace ve_core::runtime

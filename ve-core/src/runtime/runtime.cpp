#include "ve_core/runtime.hpp"
#include "ve_core/runtime_presence.hpp"

#include <fmt/format.h>

#include "ve_core/log.hpp"

namespace ve_core::runtime {
namespace {
// Which runtime's worker the calling thread is, and which of its workers.
struct WorkerSeat {
    const Runtime* runtime = nullptr;
    unsigned index = 0;
};
thread_local WorkerSeat seat;
}  // namespace

std::string RuntimeError::text() const {
    switch (kind) {
    case RuntimeErrorKind::NestedBlockOn: return "block_on called from a runtime worker thread";
    case RuntimeErrorKind::Failed: return fmt::format("task failed: {}", detail);
    }
    return "task failed";
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads) {
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    if (blocking_threads == 0) blocking_threads = 4;
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        auto w = std::make_unique<Worker>();
        w->guard.emplace(w->context.get_executor());
        workers_.push_back(std::move(w));
    }
    // Every loop exists before any thread runs, so a task's first spawn may pick any worker.
    for (unsigned i = 0; i < workers; ++i) {
        Worker& w = *workers_[i];
        w.thread = std::thread([this, &w, i] {
            seat = WorkerSeat{this, i};
            w.context.run();
        });
    }
    blocking_.guard.emplace(blocking_.context.get_executor());
    for (unsigned i = 0; i < blocking_threads; ++i) {
        blocking_.threads.emplace_back([this] { blocking_.context.run(); });
    }
}

Runtime::~Runtime() {
    blocking_.guard.reset();
    blocking_.context.stop();
    for (auto& t : blocking_.threads) {
        if (t.joinable()) t.join();
    }
    // Stopped all before any is joined: a worker's last handlers may post to another.
    for (auto& w : workers_) {
        w->guard.reset();
        w->context.stop();
    }
    for (auto& w : workers_) {
        if (w->thread.joinable()) w->thread.join();
    }
    // A task left waiting holds timers, sockets and streams of other workers, and
    // letting it go may post to them: every loop drops its work (twice, for what
    // the first pass posted) before any loop is destroyed.
    for (int pass = 0; pass < 2; ++pass) {
        blocking_.context.drop_pending();
        for (auto& w : workers_) w->context.drop_pending();
    }
}

asio::any_io_executor Runtime::executor() noexcept {
    if (seat.runtime == this) return workers_[seat.index]->context.get_executor();
    return next_executor();
}

asio::any_io_executor Runtime::next_executor() noexcept {
    unsigned i = next_.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(workers_.size());
    return workers_[i]->context.get_executor();
}

bool Runtime::on_worker_thread() const noexcept { return seat.runtime == this; }

std::optional<unsigned> Runtime::current_worker() const noexcept {
    if (seat.runtime != this) return std::nullopt;
    return seat.index;
}

void Runtime::spawn(std::string name, asio::awaitable<void> task, std::function<void(std::string_view)> on_failure) {
    asio::co_spawn(executor(), std::move(task),
                   [name = std::move(name), on_failure = std::move(on_failure)](std::exception_ptr e) {
                       if (!e) return;
                       const std::string text = failure(e).detail;
                       try {
                           ve_core::log::logger("ve_core::runtime").error("task {} failed: {}", name, text);
                           if (on_failure) on_failure(text);
                       } catch (...) {
                           // Nothing may leave a completion handler: the worker's loop would end.
                       }
                   });
}

RuntimeError Runtime::failure(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return RuntimeError{RuntimeErrorKind::Failed, ex.what()};
    } catch (...) {
        return RuntimeError{RuntimeErrorKind::Failed, "unknown exception"};
    }
}

RuntimeError Runtime::nested() const { return RuntimeError{RuntimeErrorKind::NestedBlockOn, {}}; }

namespace {
// Set once the runtime is built, so the queries below never build it.
std::atomic<Runtime*> created_engine_runtime{nullptr};
}  // namespace

Runtime& engine_runtime() {
    static Runtime runtime;
    created_engine_runtime.store(&runtime, std::memory_order_release);
    return runtime;
}

bool engine_runtime_created() noexcept { return created_engine_runtime.load(std::memory_order_acquire) != nullptr; }

bool on_engine_runtime_worker() noexcept {
    const Runtime* runtime = created_engine_runtime.load(std::memory_order_acquire);
    return runtime != nullptr && runtime->on_worker_thread();
}

}  // namespace ve_core::runtime

#include "ve_core/runtime.hpp"

#include <fmt/format.h>

namespace ve_core::runtime {
namespace {
thread_local const Runtime* worker_of = nullptr;
}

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
    start(workers_, workers, true);
    start(blocking_, blocking_threads, false);
}

Runtime::~Runtime() {
    stop(blocking_);
    stop(workers_);
}

void Runtime::start(Pool& pool, unsigned count, bool workers) {
    pool.guard.emplace(pool.context.get_executor());
    for (unsigned i = 0; i < count; ++i) {
        pool.threads.emplace_back([this, &pool, workers] {
            if (workers) worker_of = this;
            pool.context.run();
        });
    }
}

void Runtime::stop(Pool& pool) {
    pool.guard.reset();
    pool.context.stop();
    for (auto& t : pool.threads) {
        if (t.joinable()) t.join();
    }
    pool.threads.clear();
}

bool Runtime::on_worker_thread() const noexcept { return worker_of == this; }

void Runtime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(executor(), std::move(task), [](std::exception_ptr) {});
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

Runtime& engine_runtime() {
    static Runtime runtime;
    return runtime;
}

}  // namespace ve_core::runtime

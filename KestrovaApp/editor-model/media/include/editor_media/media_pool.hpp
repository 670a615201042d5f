#pragma once
// Where media work runs: one pool of max(2, min(cores, 4)) threads, never the main
// thread. Results go back to the main thread as queued calls; workers never wait for it.
#include <QThreadPool>

#include <functional>
#include <future>
#include <type_traits>

namespace kestrova::editor_model {

QThreadPool& mediaPool();

// Runs `job` on the media pool.
void startOnMediaPool(std::function<void()> job);
bool onMediaPool();

// Runs `fn` on the media pool and waits for its result (inline when already there).
// For callers on their own worker threads; never call it from the main thread.
template <class F>
auto runOnMediaPool(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (onMediaPool()) return fn();
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    startOnMediaPool([&task] { task(); });
    return result.get();
}

// Queues `fn` to run on the main thread, after everything queued before it from the
// same thread. Dropped when there is no application object.
void postToMain(std::function<void()> fn);

// Waits until the media pool is idle (tests and shutdown).
void waitForMediaPool();

}  // namespace kestrova::editor_model

/*
 * Checks the coroutine runtime: how block_on returns values and errors, which worker a task runs
 * on, and how tasks end or fail. Work that enters from outside is handed to the workers in turn,
 * while work started on a worker stays there, and several tests count on both rules. Tasks report
 * through shared state, promises and atomic counters, and the test thread waits for these before
 * it checks results or lets go of what the tasks refer to. Blocking calls go to a separate pool,
 * so the workers stay free to run timers and other tasks.
 */
#include "ve_core/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <stdexcept>

#include "ve_core/invariant.hpp"
#include "ve_core/log.hpp"

namespace {

using namespace std::chrono_literals;
using ve_core::runtime::Runtime;
using ve_core::runtime::RuntimeErrorKind;

asio::awaitable<int> answer_after(std::chrono::milliseconds d) {
    // The timer lives in the coroutine's frame, so it lasts until the wait is over.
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
        // This runs on the runtime's sole worker. Waiting here would block the very thread that
        // has to run the inner body, so the call must come back with an error at once.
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
        // The failed invariant throws inside the body. block_on has to catch that and hand it back
        // as kind Failed, with the message kept in the text.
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
        // Starts as true, so the check below also fails if the callable never runs.
        bool on_worker_inside = true;
        // Capturing locals by reference works because this coroutine stays suspended, with its
        // frame alive, until the callable has returned.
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
    // Just a floor is checked, because the number of cores differs between machines.
    EXPECT_GE(a.worker_count(), 2u);
}

// Where a task ran: its worker's index, or none off the workers.
struct Seen {
    // Tasks on several workers may call note() at the same moment.
    std::mutex mutex;
    std::set<unsigned> workers;
    bool off_worker = false;
    void note(const Runtime& rt) {
        std::lock_guard lock(mutex);
        if (auto w = rt.current_worker()) workers.insert(*w);
        else off_worker = true;
    }
};

// A coroutine's parameters live in its frame; a lambda's captures would not
// outlive a spawn.
asio::awaitable<void> note_where(Runtime& rt, std::shared_ptr<Seen> seen, std::shared_ptr<std::atomic<int>> left) {
    // Note first, count down second: whoever sees the counter reach zero may then rely on the note
    // being there.
    seen->note(rt);
    --*left;
    co_return;
}

TEST(Runtime, WorkSpawnedOnAWorkerStaysOnThatWorker) {
    Runtime rt(4, 1);
    // Eight calls from outside, taken in turn by four workers, give each worker two rounds as the
    // home.
    for (int round = 0; round < 8; ++round) {
        auto r = rt.block_on([&rt]() -> asio::awaitable<bool> {
            const auto home = rt.current_worker();
            if (!home) co_return false;
            // Spawned tasks, tasks started on executor(), and a timer made from it
            // all run beside the spawning task.
            auto seen = std::make_shared<Seen>();
            // One count for each of the three ways of starting a task below.
            auto left = std::make_shared<std::atomic<int>>(3);
            rt.spawn(note_where(rt, seen, left));
            asio::co_spawn(rt.executor(), note_where(rt, seen, left), asio::detached);
            asio::co_spawn(co_await asio::this_coro::executor, note_where(rt, seen, left), asio::detached);
            asio::steady_timer timer(rt.executor());
            // The wait has to suspend. The three tasks need this same worker, so blocking its
            // thread here would keep them from ever running.
            while (*left > 0) {
                timer.expires_after(1ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            // The last comparison checks that the timer, too, resumed this coroutine on its home
            // worker.
            co_return seen->workers == std::set<unsigned>{*home} && !seen->off_worker && rt.current_worker() == home;
        }());
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(*r) << "round " << round;
    }
}

TEST(Runtime, SpawnsFromOutsideSpreadOverEveryWorker) {
    constexpr unsigned workers = 4;
    Runtime rt(workers, 1);
    auto seen = std::make_shared<Seen>();
    // Taken in turn, 64 spawns come to 16 for each of the four workers.
    constexpr int spawns = 64;
    auto left = std::make_shared<std::atomic<int>>(spawns);
    for (int i = 0; i < spawns; ++i) rt.spawn(note_where(rt, seen, left));
    // Entered from outside, block_on bodies spread the same way.
    for (unsigned i = 0; i < workers; ++i) {
        auto r = rt.block_on([&rt, seen]() -> asio::awaitable<void> {
            seen->note(rt);
            co_return;
        }());
        ASSERT_TRUE(r.has_value());
    }
    while (left->load() > 0) std::this_thread::sleep_for(1ms);
    // The workers are still alive here, so the set is read under its lock.
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->workers, (std::set<unsigned>{0, 1, 2, 3}));
    EXPECT_FALSE(seen->off_worker);
    EXPECT_FALSE(rt.current_worker().has_value());
}

TEST(Runtime, NestedBlockOnIsRefusedOnEveryWorker) {
    Runtime rt(3, 1);
    std::set<unsigned> refused_on;
    // Six calls over three workers reach each one twice, so the set must end up with three
    // indices.
    for (int i = 0; i < 6; ++i) {
        auto outer = rt.block_on([&rt]() -> asio::awaitable<std::optional<unsigned>> {
            auto inner = rt.block_on(answer_after(1ms));
            // An empty result marks a call that was not refused as expected; the test thread
            // asserts on it below.
            if (inner.has_value() || inner.error().kind != RuntimeErrorKind::NestedBlockOn) co_return std::nullopt;
            co_return rt.current_worker();
        }());
        ASSERT_TRUE(outer.has_value());
        ASSERT_TRUE(outer->has_value());
        refused_on.insert(**outer);
    }
    EXPECT_EQ(refused_on.size(), 3u);
}

// Blocks its worker's thread on purpose. The index is published before the wait, so the test knows
// which worker is held, and the future is passed by value so that the frame owns it.
asio::awaitable<void> hold_worker(Runtime& rt, std::promise<unsigned>& held_on, std::future<void> release) {
    held_on.set_value(*rt.current_worker());
    release.wait();
    co_return;
}

asio::awaitable<void> wait_on_pool(Runtime& rt, std::shared_future<void> gate, std::atomic<bool>& done) {
    // Named: g++ 12 destroys a closure built inside the awaited call twice.
    auto wait = [gate] { gate.wait(); };
    co_await ve_core::runtime::run_blocking(rt, std::move(wait));
    done = true;
}

TEST(Runtime, AWorkerHeldByItsTaskDoesNotStallTheOthers) {
    Runtime rt(2, 1);
    // One task holds its worker's thread (as a task waiting in a blocking call
    // would) until a task on another worker lets it go.
    std::promise<void> release;
    std::promise<unsigned> held_on;
    rt.spawn(hold_worker(rt, held_on, release.get_future()));
    // Returns once the task is running, so the worker is known to be held before the next call
    // goes in.
    const unsigned held = held_on.get_future().get();
    // Calls from outside go to the workers in turn: this one lands on the free
    // worker and runs to its end while the other is still held.
    auto r = rt.block_on([&rt, &release]() -> asio::awaitable<std::optional<unsigned>> {
        auto here = rt.current_worker();
        asio::steady_timer timer(rt.executor(), 5ms);
        co_await timer.async_wait(asio::use_awaitable);
        // Reached after a timer has fired on this worker while the other was still blocked. If the
        // two depended on each other, the release would never come and the test would hang.
        release.set_value();
        co_return here;
    }());
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value());
    EXPECT_NE(**r, held);
    // Work waiting on the blocking pool does not hold a worker either.
    std::promise<void> pool_go;
    auto pool_gate = pool_go.get_future().share();
    std::atomic<bool> pool_done{false};
    rt.spawn(wait_on_pool(rt, pool_gate, pool_done));
    // Four calls over two workers land on each twice while the pool thread is still waiting at the
    // gate. A held worker would leave one of them without an answer.
    for (int i = 0; i < 4; ++i) {
        auto quick = rt.block_on(answer_after(1ms));
        ASSERT_TRUE(quick.has_value());
    }
    pool_go.set_value();
    while (!pool_done.load()) std::this_thread::sleep_for(1ms);
}

// The timer is built on the executor passed in, which need not be the one that runs this
// coroutine.
asio::awaitable<void> wait_on_another_worker(asio::any_io_executor timer_on, std::shared_ptr<std::atomic<int>> started) {
    asio::steady_timer timer(timer_on, std::chrono::hours(1));
    // Counted just before the wait, so the test can tell that all the tasks have started before it
    // destroys the runtime.
    ++*started;
    co_await timer.async_wait(asio::use_awaitable);
}

TEST(Runtime, EndsCleanlyWithTasksStillWaitingOnOtherWorkersTimers) {
    auto rt = std::make_unique<Runtime>(3, 1);
    auto started = std::make_shared<std::atomic<int>>(0);
    constexpr int tasks = 6;
    for (int i = 0; i < tasks; ++i) rt->spawn(wait_on_another_worker(rt->next_executor(), started));
    while (started->load() < tasks) std::this_thread::sleep_for(1ms);
    // Each waiting task and the timer it owns belong to different loops.
    rt.reset();
    // Each task's frame holds a copy of this pointer. A count of one shows that all six frames
    // were destroyed along with the runtime; a leaked frame would leave it higher.
    EXPECT_EQ(started.use_count(), 1);
}

}  // namespace

namespace {

TEST(Runtime, ASpawnedTaskThatThrowsIsLoggedByNameAndReportedToWhatItServed) {
    // Declared before the runtime so that it is destroyed after it, and still captures whatever
    // the workers log while stopping.
    ve_core::log::Capture capture;
    Runtime rt(2, 1);
    std::promise<std::string> reported;
    rt.spawn(
        "edit receiver",
        []() -> asio::awaitable<void> {
            // Suspends once, so the exception leaves a resumed coroutine and not its first step.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            throw std::runtime_error("stream table full");
        }(),
        [&](std::string_view text) { reported.set_value(std::string(text)); });
    auto got = reported.get_future();
    // A limited wait turns a lost report into a failure instead of a hang.
    ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(got.get(), "stream table full");
    // Looked up without waiting, so the runtime must write the record before it calls the
    // receiver.
    EXPECT_TRUE(capture.contains("ve_core::runtime", spdlog::level::err, "task edit receiver failed: stream table full"));

    // Without a name or a receiver of the news, the record still says which kind it was.
    rt.spawn([]() -> asio::awaitable<void> {
        VE_INVARIANT(false, "index past the end");
        co_return;
    }());
    const auto until = std::chrono::steady_clock::now() + 30s;
    bool logged = false;
    // No receiver tells when this task has failed, so the captured records are polled until the
    // deadline.
    while (!logged && std::chrono::steady_clock::now() < until) {
        // The first "task" is the fixed start of the message, the second stands where a name would
        // be.
        for (const auto& r : capture.records()) logged = logged || r.message.find("task task failed: ") == 0;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(logged);
}

}  // namespace

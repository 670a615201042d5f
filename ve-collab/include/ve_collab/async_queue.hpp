#pragma once
// A queue between coroutines on any threads of the runtime: bounded, closable,
// with waits that end on arrival or after a time limit. A queue of N tokens is
// also a counting semaphore (push takes a place, try_pop gives it back).
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ve_collab/wait_list.hpp"

namespace ve_collab {

template <typename T>
class AsyncQueue {
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit AsyncQueue(std::size_t capacity) : inner_(std::make_shared<Inner>(capacity)) {}
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // Waits while the queue is full; false (and the item dropped) once it is closed.
    asio::awaitable<bool> push(T item) {
        for (;;) {
            {
                std::lock_guard lock(inner_->mutex);
                if (inner_->closed) co_return false;
                if (inner_->items.size() < inner_->capacity) {
                    inner_->items.push_back(std::move(item));
                    wake(inner_->receivers);
                    co_return true;
                }
            }
            co_await wait(inner_->senders, [this] { return inner_->closed || inner_->items.size() < inner_->capacity; },
                          std::nullopt);
        }
    }

    // The next item, waiting up to `limit` for one; none on time-out or once
    // closed and empty.
    asio::awaitable<std::optional<T>> pop_for(Duration limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto item = try_pop()) co_return item;
            const auto now = std::chrono::steady_clock::now();
            if (is_closed() || now >= until) co_return std::nullopt;
            co_await wait(inner_->receivers, [this] { return inner_->closed || !inner_->items.empty(); }, until - now);
        }
    }

    // The next item; none once closed and empty.
    asio::awaitable<std::optional<T>> pop() {
        for (;;) {
            if (auto item = try_pop()) co_return item;
            if (is_closed()) co_return std::nullopt;
            co_await wait(inner_->receivers, [this] { return inner_->closed || !inner_->items.empty(); }, std::nullopt);
        }
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(inner_->mutex);
        if (inner_->items.empty()) return std::nullopt;
        T item = std::move(inner_->items.front());
        inner_->items.pop_front();
        wake(inner_->senders);
        return item;
    }

    // Everything waiting now, in order.
    std::vector<T> drain() {
        std::lock_guard lock(inner_->mutex);
        std::vector<T> out;
        out.reserve(inner_->items.size());
        for (auto& item : inner_->items) out.push_back(std::move(item));
        inner_->items.clear();
        wake(inner_->senders);
        return out;
    }

    // Refuses further pushes; items already in stay to be taken.
    void close() {
        std::lock_guard lock(inner_->mutex);
        inner_->closed = true;
        wake(inner_->senders);
        wake(inner_->receivers);
    }

    bool is_closed() const {
        std::lock_guard lock(inner_->mutex);
        return inner_->closed;
    }
    std::size_t size() const {
        std::lock_guard lock(inner_->mutex);
        return inner_->items.size();
    }
    std::size_t capacity() const noexcept { return inner_->capacity; }

private:
    struct Inner {
        explicit Inner(std::size_t c) : capacity(c) {}
        mutable std::mutex mutex;
        std::deque<T> items;
        std::size_t capacity;
        bool closed = false;
        WaitList senders;
        WaitList receivers;
    };

    // Called with the lock held.
    static void wake(WaitList& waiters) { waiters.wake_all(); }

    template <typename Ready>
    asio::awaitable<void> wait(WaitList& list, Ready ready, std::optional<Duration> limit) {
        co_await list.wait(inner_, inner_->mutex, std::move(ready), limit);
    }

    std::shared_ptr<Inner> inner_;
};

}  // namespace ve_collab

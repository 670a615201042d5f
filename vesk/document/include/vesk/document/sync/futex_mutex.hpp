#pragma once
// The mutex under the document's locks: one atomic word, taken and released inline
// without a call when nobody waits (a typed character takes several locks, so the
// call into the thread library was a sizeable part of its cost). A waiter sleeps on
// the word (a futex on Linux).
#include <atomic>
#include <cstdint>

namespace vesk {

class FutexMutex {
public:
    FutexMutex() = default;
    FutexMutex(const FutexMutex&) = delete;
    FutexMutex& operator=(const FutexMutex&) = delete;

    void lock() noexcept {
        std::uint32_t seen = kFree;
        if (word_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) return;
        lock_contended(seen);
    }
    bool try_lock() noexcept {
        std::uint32_t seen = kFree;
        return word_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() noexcept {
        if (word_.exchange(kFree, std::memory_order_release) == kWaited) word_.notify_one();
    }

private:
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kHeld = 1;
    // Held, and a thread may be asleep on it: the release wakes one.
    static constexpr std::uint32_t kWaited = 2;

    void lock_contended(std::uint32_t seen) noexcept {
        // Whoever takes the word from here on marks it waited: a sleeper may remain.
        if (seen != kWaited) seen = word_.exchange(kWaited, std::memory_order_acquire);
        while (seen != kFree) {
            word_.wait(kWaited, std::memory_order_relaxed);
            seen = word_.exchange(kWaited, std::memory_order_acquire);
        }
    }

    std::atomic<std::uint32_t> word_{kFree};
};

}  // namespace vesk

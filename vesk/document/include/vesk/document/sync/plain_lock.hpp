/*
 * Gives access to a shared value only through a move-only guard that holds the lock for its
 * lifetime. Locking acquires the underlying mutex, checks the poison flag, then records how many
 * exceptions are in flight. The guard's destructor compares that count with the current one, sets
 * the flag if it grew, and unlocks. A guard keeps a bare pointer to its lock, so the lock must
 * outlive it. Neither lock is recursive: a thread that locks again while holding a guard can block
 * itself forever.
 */
#pragma once
// The engine's unordered locks: a mutex and a read-write lock, each guarding its value
// and poisoned for good when a guard is released while an exception unwinds (the data
// may be half-changed). Locking a poisoned lock is a fatal stop naming it: "poisoned
// mutex", "poisoned rwlock". They take no part in a document's lock order.
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "vesk/document/sync/futex_mutex.hpp"
#include "vesk/document/sync/unwinding.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

template <class T>
class PlainMutex {
public:
    class Guard {
    public:
        // The source is left null, so its destructor does nothing and the lock is released once.
        // The count from locking time moves along. A moved-from guard must not be dereferenced.
        Guard(Guard&& o) noexcept
            : m_(std::exchange(o.m_, nullptr)), uncaught_(o.uncaught_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_ == nullptr) return;
            // Compared with the count at locking, not with zero: a guard taken by cleanup code
            // during unwinding starts at 1 and, ending normally, still sees 1, so it does not
            // poison. The flag is set before the unlock so that the next holder sees it.
            if (uncaught_exception_count() > uncaught_) m_->poisoned_.store(true, std::memory_order_release);
            m_->mu_.unlock();
        }
        T& operator*() const noexcept { return m_->value_; }
        T* operator->() const noexcept { return &m_->value_; }

    private:
        friend class PlainMutex;
        Guard(PlainMutex* m, int uncaught) noexcept : m_(m), uncaught_(uncaught) {}
        PlainMutex* m_;
        int uncaught_;
    };

    PlainMutex() = default;
    explicit PlainMutex(T value) : value_(std::move(value)) {}
    PlainMutex(const PlainMutex&) = delete;
    PlainMutex& operator=(const PlainMutex&) = delete;

    Guard lock() {
        mu_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            // Unlocked by hand because no guard exists yet to do it.
            mu_.unlock();
            fatal("poisoned mutex");
        }
        return Guard(this, uncaught_exception_count());
    }
    bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
    // Held by any thread (without waiting), or poisoned.
    bool is_locked() const {
        // Also true when the calling thread itself holds the lock. The answer may be outdated once
        // returned, so it cannot replace locking.
        if (!mu_.try_lock()) return true;
        mu_.unlock();
        return is_poisoned();
    }

private:
    mutable FutexMutex mu_;
    std::atomic<bool> poisoned_{false};
    // The initializer is used only by the default constructor; a T without one, such as
    // InnerStore, has to be passed in.
    T value_{};
};

template <class T>
class PlainRwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), uncaught_(o.uncaught_) {}
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() {
            if (m_ == nullptr) return;
            // A reader poisons too, although it sees the value as const. Other readers already
            // inside carry on; the next read() or write() stops.
            if (uncaught_exception_count() > uncaught_) m_->poisoned_.store(true, std::memory_order_release);
            m_->mu_.unlock_shared();
        }
        const T& operator*() const noexcept { return m_->value_; }
        const T* operator->() const noexcept { return &m_->value_; }

    private:
        friend class PlainRwLock;
        ReadGuard(const PlainRwLock* m, int uncaught) noexcept : m_(m), uncaught_(uncaught) {}
        const PlainRwLock* m_;
        int uncaught_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), uncaught_(o.uncaught_) {}
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (m_ == nullptr) return;
            if (uncaught_exception_count() > uncaught_) m_->poisoned_.store(true, std::memory_order_release);
            m_->mu_.unlock();
        }
        T& operator*() const noexcept { return m_->value_; }
        T* operator->() const noexcept { return &m_->value_; }

    private:
        friend class PlainRwLock;
        WriteGuard(PlainRwLock* m, int uncaught) noexcept : m_(m), uncaught_(uncaught) {}
        PlainRwLock* m_;
        int uncaught_;
    };

    PlainRwLock() = default;
    explicit PlainRwLock(T value) : value_(std::move(value)) {}
    PlainRwLock(const PlainRwLock&) = delete;
    PlainRwLock& operator=(const PlainRwLock&) = delete;

    ReadGuard read() const {
        mu_.lock_shared();
        if (poisoned_.load(std::memory_order_acquire)) {
            mu_.unlock_shared();
            fatal("poisoned rwlock");
        }
        return ReadGuard(this, uncaught_exception_count());
    }
    // There is no upgrade from a read guard: the thread must release its own first, since this
    // waits for every reader to leave.
    WriteGuard write() {
        mu_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mu_.unlock();
            fatal("poisoned rwlock");
        }
        return WriteGuard(this, uncaught_exception_count());
    }
    bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

private:
    mutable std::shared_mutex mu_;
    // Mutable because a read guard holds a const pointer to the lock and may still have to set it.
    mutable std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace vesk

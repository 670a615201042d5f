#pragma once
// A document's ordered locks. Each of a document's four mutexes has a fixed kind
// (1 transaction slot, 2 history, 3 state, 4 diff calculator) and a thread may only
// take them in strictly increasing kind order; anything else is a fatal stop naming
// both locks and their call sites.
//
// Per thread and per document the innermost lock held is recorded (a LockInfo).
// Records live in a thread-local table keyed by the document's lock-group id: only
// their own thread touches them, so no lock of the group is ever taken to find one
// (and finding one is a short scan of the documents this thread holds locks of).
// Group ids are never reused, so a destroyed document's record can never be mistaken
// for a new document's. A record that returns to kind 0 is dropped.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "ve_core/source_location.hpp"
#include "vesk/document/sync/futex_mutex.hpp"
#include "vesk/document/sync/unwinding.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/format.hpp"

namespace vesk {

// What a thread last locked of one document: kind 0 and no location when nothing.
// Kept small and plain: it is copied on every lock and release.
class LockInfo {
public:
    constexpr LockInfo() noexcept = default;
    constexpr LockInfo(std::uint8_t kind, std::optional<ve_core::SourceLocation> location) noexcept
        : kind(kind),
          has_location_(location.has_value()),
          line_(location ? location->line : 0),
          column_(location ? location->column : 0),
          file_(location ? location->file : "") {}
    constexpr LockInfo(std::uint8_t kind, const ve_core::SourceLocation& location) noexcept
        : kind(kind), has_location_(true), line_(location.line), column_(location.column), file_(location.file) {}

    // The caller's file, line and column (no function name).
    std::optional<ve_core::SourceLocation> location() const noexcept {
        if (!has_location_) return std::nullopt;
        return ve_core::SourceLocation{file_, "", line_, column_};
    }

    friend bool operator==(const LockInfo& a, const LockInfo& b) noexcept;

    std::uint8_t kind = 0;

private:
    bool has_location_ = false;
    std::uint32_t line_ = 0;
    std::uint32_t column_ = 0;
    const char* file_ = "";
};

// LockInfo(kind: 3, location: file:line:col) or LockInfo(kind: 0, location: None)
std::string to_string(const LockInfo& info);
inline std::string debug_string(const LockInfo& info) { return to_string(info); }

// The lock kinds of a document.
inline constexpr std::uint8_t kLockTxn = 1;
inline constexpr std::uint8_t kLockOplog = 2;
inline constexpr std::uint8_t kLockState = 3;
inline constexpr std::uint8_t kLockDiffCalculator = 4;

// One per document, shared by its four mutexes.
class LockGroup {
public:
    LockGroup();
    LockGroup(const LockGroup&) = delete;
    LockGroup& operator=(const LockGroup&) = delete;

    std::uint64_t id() const noexcept { return id_; }
    // The calling thread's record for this group.
    LockInfo current_for_this_thread() const;
    // Set by a release out of order; every later lock of the group stops with it.
    bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
    std::optional<std::string> poison_message() const;
    // After a broken invariant where nothing could be unwound through the locks (a
    // destructor that had to swallow it): every later lock of the group stops with
    // `message`. The first message stays.
    void poison(std::string message) noexcept;

private:
    friend class OrderedLock;

    std::uint64_t id_;
    std::atomic<bool> poisoned_{false};
    mutable std::mutex poison_mu_;
    std::string poison_message_;
};

// The type-independent part of a VeskMutex.
class OrderedLock {
public:
    OrderedLock(std::shared_ptr<LockGroup> group, std::uint8_t kind);

    // Checks the order, takes the mutex, records `next` as the thread's lock of this
    // document; `last` receives the thread's previous record (left as it is when the
    // thread held nothing of this document).
    void acquire(const LockInfo& next, LockInfo& last);
    // Releases; poisons when an exception began unwinding since the lock was taken;
    // checks the release order (never throws: a violation poisons the group).
    void release(const LockInfo& this_info, const LockInfo& last, int uncaught_at_lock) noexcept;
    bool is_locked() const;
    // Several locks of one group in strictly increasing kind order, taken with one look
    // at the thread's record (what a nested run of acquire calls checks, at one cost);
    // the record names the last of them. Released together, in reverse order.
    static void acquire_chain(OrderedLock* const* locks, std::size_t n, const LockInfo& next, LockInfo& last);
    static void release_chain(OrderedLock* const* locks, std::size_t n, const LockInfo& this_info,
                              const LockInfo& last, int uncaught_at_lock) noexcept;
    std::uint8_t kind() const noexcept { return kind_; }
    const std::shared_ptr<LockGroup>& group() const noexcept { return group_; }
    // How many times the mutex was taken: benchmarks and tests count the holds an
    // operation makes.
    std::uint64_t acquisitions() const noexcept { return acquisitions_.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<LockGroup> group_;
    std::uint8_t kind_;
    mutable FutexMutex mu_;
    std::atomic<bool> poisoned_{false};
    // Written only with mu_ held, so a plain load and store count exactly.
    std::atomic<std::uint64_t> acquisitions_{0};
};

template <class T>
class VeskMutex;
template <class... T>
class VeskChainGuard;

template <class T>
class VeskMutexGuard {
public:
    VeskMutexGuard(VeskMutexGuard&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), this_(std::move(o.this_)), last_(std::move(o.last_)), uncaught_(o.uncaught_) {}
    VeskMutexGuard(const VeskMutexGuard&) = delete;
    VeskMutexGuard& operator=(const VeskMutexGuard&) = delete;
    VeskMutexGuard& operator=(VeskMutexGuard&&) = delete;
    ~VeskMutexGuard() {
        if (m_ != nullptr) m_->core_.release(this_, last_, uncaught_);
    }

    T& operator*() const noexcept { return m_->value_; }
    T* operator->() const noexcept { return &m_->value_; }
    // This lock, and the thread's record before it.
    const LockInfo& this_info() const noexcept { return this_; }
    const LockInfo& last_info() const noexcept { return last_; }

private:
    friend class VeskMutex<T>;
    VeskMutexGuard(VeskMutex<T>* m, const ve_core::SourceLocation& where) : this_{m->kind(), where} {
        m->core_.acquire(this_, last_);
        uncaught_ = uncaught_exception_count();
        m_ = m;
    }
    VeskMutex<T>* m_ = nullptr;
    LockInfo this_;
    LockInfo last_;
    int uncaught_ = 0;
};

template <class T>
class VeskMutex {
public:
    VeskMutex(std::shared_ptr<LockGroup> group, std::uint8_t kind, T value = T{})
        : core_(std::move(group), kind), value_(std::move(value)) {}
    // Builds the value in place (for values that cannot move).
    template <class... Args>
    VeskMutex(std::shared_ptr<LockGroup> group, std::uint8_t kind, std::in_place_t, Args&&... args)
        : core_(std::move(group), kind), value_(std::forward<Args>(args)...) {}
    VeskMutex(const VeskMutex&) = delete;
    VeskMutex& operator=(const VeskMutex&) = delete;

    VeskMutexGuard<T> lock(ve_core::SourceLocation where = ve_core::SourceLocation::current()) {
        return VeskMutexGuard<T>(this, where);
    }
    // Held by any thread (the caller included), or poisoned. Never waits and neither
    // checks nor changes the thread's record.
    bool is_locked() const { return core_.is_locked(); }
    // Times taken since creation (a counting hook for benchmarks and tests).
    std::uint64_t acquisitions() const noexcept { return core_.acquisitions(); }
    std::uint8_t kind() const noexcept { return core_.kind(); }
    const std::shared_ptr<LockGroup>& group() const noexcept { return core_.group(); }

private:
    friend class VeskMutexGuard<T>;
    template <class... U>
    friend class VeskChainGuard;
    OrderedLock core_;
    T value_;
};

// Several mutexes of one document held together: taken in kind order as nested guards
// would take them, with the order checks and the thread's record done once. The values
// are reached by position.
template <class... T>
class VeskChainGuard {
public:
    VeskChainGuard(const ve_core::SourceLocation& where, VeskMutex<T>&... m)
        : values_{&m.value_...}, locks_{&m.core_...}, this_{locks_[sizeof...(T) - 1]->kind(), where} {
        OrderedLock::acquire_chain(locks_, sizeof...(T), this_, last_);
        uncaught_ = uncaught_exception_count();
    }
    VeskChainGuard(const VeskChainGuard&) = delete;
    VeskChainGuard& operator=(const VeskChainGuard&) = delete;
    ~VeskChainGuard() { OrderedLock::release_chain(locks_, sizeof...(T), this_, last_, uncaught_); }

    template <std::size_t I>
    auto& get() const noexcept {
        return *std::get<I>(values_);
    }

private:
    std::tuple<T*...> values_;
    OrderedLock* locks_[sizeof...(T)];
    LockInfo this_;
    LockInfo last_;
    int uncaught_ = 0;
};

template <class... T>
VeskChainGuard<T...> lock_chain(const ve_core::SourceLocation& where, VeskMutex<T>&... m) {
    return VeskChainGuard<T...>(where, m...);
}

}  // namespace vesk

VESK_FORMATTER(vesk::LockInfo);

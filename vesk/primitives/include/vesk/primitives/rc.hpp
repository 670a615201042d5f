#pragma once
// The engine's one intrusive atomic reference count, for immutable payloads shared
// between holders (interned strings, value payloads, and later buffer blocks, style
// and tree ops). Increments are relaxed; the decrement that reaches zero releases and
// is followed by an acquire fence before the payload is freed.
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VESK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_TSAN 1
#endif
#endif

namespace vesk {

class RefCount {
public:
    explicit RefCount(std::uint64_t initial = 1) noexcept : count_(initial) {}
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;

    void increment() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }

    // True when this released the last reference: the caller frees the payload.
    bool decrement() noexcept {
#ifdef VESK_TSAN
        // ThreadSanitizer does not model fences; an acquire-release decrement is
        // equivalent for it.
        return count_.fetch_sub(1, std::memory_order_acq_rel) == 1;
#else
        if (count_.fetch_sub(1, std::memory_order_release) != 1) {
            return false;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
#endif
    }

    // Takes the only reference (1 → 0 in one step); false when shared.
    bool try_take_unique() noexcept {
        std::uint64_t expected = 1;
        return count_.compare_exchange_strong(expected, 0, std::memory_order_acquire, std::memory_order_relaxed);
    }

    std::uint64_t load(std::memory_order order = std::memory_order_relaxed) const noexcept {
        return count_.load(order);
    }

private:
    std::atomic<std::uint64_t> count_;
};

// A shared immutable T behind one allocation with an intrusive count.
template <class T>
class Rc {
public:
    Rc() noexcept = default;

    template <class... Args>
    static Rc make(Args&&... args) {
        return Rc(new Box{RefCount(1), T(std::forward<Args>(args)...)});
    }

    Rc(const Rc& other) noexcept : box_(other.box_) {
        if (box_ != nullptr) box_->count.increment();
    }
    Rc(Rc&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
    Rc& operator=(const Rc& other) noexcept {
        Rc copy(other);
        swap(copy);
        return *this;
    }
    Rc& operator=(Rc&& other) noexcept {
        Rc moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Rc() { release(); }

    void swap(Rc& other) noexcept { std::swap(box_, other.box_); }

    explicit operator bool() const noexcept { return box_ != nullptr; }
    const T& operator*() const noexcept { return box_->value; }
    const T* operator->() const noexcept { return &box_->value; }
    const T* get() const noexcept { return box_ != nullptr ? &box_->value : nullptr; }

    std::uint64_t use_count() const noexcept { return box_ != nullptr ? box_->count.load() : 0; }
    static bool ptr_eq(const Rc& a, const Rc& b) noexcept { return a.box_ == b.box_; }

    // The payload itself when this is the only holder (moved out, allocation freed),
    // otherwise a copy (this holder's reference is released). Leaves this empty.
    T take() {
        Box* box = std::exchange(box_, nullptr);
        if (box->count.try_take_unique()) {
            T out(std::move(box->value));
            delete box;
            return out;
        }
        T out(box->value);
        if (box->count.decrement()) delete box;
        return out;
    }

private:
    struct Box {
        RefCount count;
        T value;
    };
    explicit Rc(Box* box) noexcept : box_(box) {}

    // Inline up to the last reference: dropping a moved-from or shared holder (most
    // drops) costs a test and a decrement, with no call.
    [[gnu::always_inline]] void release() noexcept {
        if (box_ != nullptr && box_->count.decrement()) destroy(box_);
        box_ = nullptr;
    }
    [[gnu::noinline]] static void destroy(Box* box) noexcept { delete box; }

    Box* box_ = nullptr;
};

}  // namespace vesk

/*
 * Keeps up to N values in raw aligned bytes, of which just the first len_ slots hold live objects.
 * Growth goes through emplace_back, which checks capacity before constructing, and removal ends in
 * pop_back, which destroys the last slot. Copying, moving, assignment and destruction are built
 * from these and clear(), so len_ changes in two places only.
 */
#pragma once
// A fixed-capacity array stored inline: it never allocates, and pushing past its
// capacity is a fatal stop rather than a silent overflow.
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

template <class T, std::size_t N>
class ArrayVec {
public:
    using value_type = T;
    static constexpr std::size_t kCapacity = N;

    ArrayVec() noexcept = default;
    ArrayVec(const ArrayVec& other) {
        for (const T& v : other) push_back(v);
    }
    ArrayVec(ArrayVec&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        for (T& v : other) push_back(std::move(v));
        // The moved-from elements are still live objects, so clear() runs their destructors and
        // leaves other empty.
        other.clear();
    }
    ArrayVec& operator=(const ArrayVec& other) {
        // Self-assignment must skip clear(), which would destroy the very elements about to be
        // copied.
        if (this != &other) {
            clear();
            for (const T& v : other) push_back(v);
        }
        return *this;
    }
    ArrayVec& operator=(ArrayVec&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            clear();
            for (T& v : other) push_back(std::move(v));
            other.clear();
        }
        return *this;
    }
    ~ArrayVec() { clear(); }

    std::size_t size() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    bool full() const noexcept { return len_ == N; }
    static constexpr std::size_t capacity() noexcept { return N; }

    T* data() noexcept { return std::launder(reinterpret_cast<T*>(buf_)); }
    const T* data() const noexcept { return std::launder(reinterpret_cast<const T*>(buf_)); }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + len_; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + len_; }
    T& operator[](std::size_t i) noexcept { return data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    T& front() noexcept { return data()[0]; }
    // Needs a non-empty array, because len_ - 1 wraps around at zero.
    T& back() noexcept { return data()[len_ - 1]; }
    const T& front() const noexcept { return data()[0]; }
    const T& back() const noexcept { return data()[len_ - 1]; }
    std::span<T> span() noexcept { return {data(), len_}; }
    std::span<const T> span() const noexcept { return {data(), len_}; }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (len_ == N) fatal(fmt::format("ArrayVec capacity {} exceeded", N));
        T* p = new (data() + len_) T(std::forward<Args>(args)...);
        // The count grows only once the constructor has returned, so a slot whose constructor
        // throws is never counted or destroyed.
        ++len_;
        return *p;
    }
    void push_back(const T& v) { emplace_back(v); }
    void push_back(T&& v) { emplace_back(std::move(v)); }

    // Inserts at position i (≤ size); later entries move up by one.
    void insert(std::size_t i, T v) {
        VESK_CHECK(i <= len_, "ArrayVec insertion past its end");
        emplace_back(std::move(v));
        // Swaps the appended value down to i: inserting x at 1 in [a,b,c] gives [a,b,c,x], then
        // [a,b,x,c], then [a,x,b,c].
        for (std::size_t k = len_ - 1; k > i; --k) std::swap(data()[k], data()[k - 1]);
    }
    // Removes position i; later entries move down by one.
    T remove(std::size_t i) {
        VESK_CHECK(i < len_, "ArrayVec removal past its end");
        // Swaps the doomed value to the back: removing 1 from [a,b,c,d] gives [a,c,b,d], then
        // [a,c,d,b], and b is moved out and popped.
        for (std::size_t k = i; k + 1 < len_; ++k) std::swap(data()[k], data()[k + 1]);
        T out = std::move(back());
        pop_back();
        return out;
    }
    void pop_back() noexcept {
        // The array must not be empty. Lowering len_ first makes it the index of the element to
        // destroy.
        --len_;
        data()[len_].~T();
    }
    void truncate(std::size_t n) noexcept {
        while (len_ > n) pop_back();
    }
    void clear() noexcept { truncate(0); }

private:
    alignas(T) unsigned char buf_[sizeof(T) * N];
    std::size_t len_ = 0;
};

}  // namespace vesk

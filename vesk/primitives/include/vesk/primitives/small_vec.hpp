#pragma once
// A vector whose first N elements sit inline: most instances of some records hold one
// or two elements, and those then cost no allocation of their own. Past N the
// elements move to the heap and stay there (clearing keeps the heap buffer).
// Contiguous like std::vector; pointers are invalidated by growth as there.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "vesk/primitives/array_vec.hpp"

namespace vesk {

template <class T, std::size_t N>
class SmallVec {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVec() noexcept = default;
    SmallVec(SmallVec&&) noexcept = default;
    SmallVec& operator=(SmallVec&&) noexcept = default;
    SmallVec(const SmallVec&) = default;
    SmallVec& operator=(const SmallVec&) = default;

    std::size_t size() const noexcept { return spilled() ? heap_.size() : inline_.size(); }
    bool empty() const noexcept { return size() == 0; }
    std::size_t capacity() const noexcept { return spilled() ? heap_.capacity() : N; }

    T* data() noexcept { return spilled() ? heap_.data() : inline_.data(); }
    const T* data() const noexcept { return spilled() ? heap_.data() : inline_.data(); }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size(); }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size(); }
    T& operator[](std::size_t i) noexcept { return data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    T& back() noexcept { return data()[size() - 1]; }
    const T& back() const noexcept { return data()[size() - 1]; }

    void reserve(std::size_t n) {
        if (n > capacity()) spill(n);
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (!spilled() && inline_.full()) spill(2 * N);
        if (spilled()) return heap_.emplace_back(std::forward<Args>(args)...);
        return inline_.emplace_back(std::forward<Args>(args)...);
    }
    void push_back(T v) { emplace_back(std::move(v)); }
    // Inserts at position i (≤ size); later elements move up by one.
    void insert(std::size_t i, T v) {
        emplace_back(std::move(v));
        std::rotate(begin() + i, end() - 1, end());
    }
    // Removes position i; later elements move down by one.
    void erase(std::size_t i) {
        std::move(begin() + i + 1, end(), begin() + i);
        pop_back();
    }
    void pop_back() noexcept {
        if (spilled()) {
            heap_.pop_back();
        } else {
            inline_.pop_back();
        }
    }
    void clear() noexcept {
        inline_.clear();
        heap_.clear();
    }

private:
    bool spilled() const noexcept { return heap_.capacity() != 0; }
    void spill(std::size_t n) {
        std::vector<T> heap;
        heap.reserve(std::max(n, size()));
        for (T& v : *this) heap.push_back(std::move(v));
        inline_.clear();
        heap_ = std::move(heap);
    }

    ArrayVec<T, N> inline_;
    std::vector<T> heap_;  // in use once it has a buffer
};

}  // namespace vesk

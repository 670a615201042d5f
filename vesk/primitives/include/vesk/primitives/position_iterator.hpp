#pragma once
// Reading an array in the order of a separate list of positions into it: the order is
// kept apart from the elements, so adding one moves none of the others.
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace vesk {

// The elements base[*at], base[*(at + 1)], ... as `const T&` (structured bindings work).
template <class T>
class PositionIterator {
public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;
    using iterator_category = std::forward_iterator_tag;

    PositionIterator() = default;
    PositionIterator(const T* base, const std::uint32_t* at) : base_(base), at_(at) {}
    reference operator*() const { return base_[*at_]; }
    pointer operator->() const { return base_ + *at_; }
    PositionIterator& operator++() {
        ++at_;
        return *this;
    }
    PositionIterator operator++(int) {
        PositionIterator old = *this;
        ++at_;
        return old;
    }
    friend bool operator==(const PositionIterator& a, const PositionIterator& b) { return a.at_ == b.at_; }

private:
    const T* base_ = nullptr;
    const std::uint32_t* at_ = nullptr;
};

}  // namespace vesk

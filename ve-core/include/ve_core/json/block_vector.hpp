#pragma once
// The storage of the containers of a free JSON value: one heap block holding
// the size, the room and the elements, reached through one pointer. A
// container then costs one allocation, and an empty one none, where a
// std::vector costs its 24 bytes inside every value besides its block.
//
// Elements are moved between blocks by copying their bytes: only for types
// that hold no pointer into themselves (the JSON value and text types).
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "ve_core/json/slab.hpp"

namespace ve_core::json {

template <class T>
class BlockVector {
public:
    using size_type = std::size_t;

    BlockVector() noexcept = default;
    BlockVector(const BlockVector& other) {
        if (other.empty()) return;
        head_ = allocate(other.size());
        try {
            for (const T& e : other) {
                new (items() + head_->size) T(e);
                ++head_->size;
            }
        } catch (...) {
            release();
            throw;
        }
    }
    BlockVector(BlockVector&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
    BlockVector& operator=(const BlockVector& other) {
        if (this != &other) {
            BlockVector copy(other);
            swap(copy);
        }
        return *this;
    }
    BlockVector& operator=(BlockVector&& other) noexcept {
        // Taken out first: `other` may live inside one of this block's elements.
        BlockVector taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~BlockVector() { release(); }

    size_type size() const noexcept { return head_ == nullptr ? 0 : head_->size; }
    size_type capacity() const noexcept { return head_ == nullptr ? 0 : head_->capacity; }
    bool empty() const noexcept { return size() == 0; }
    T* data() noexcept { return head_ == nullptr ? nullptr : items(); }
    const T* data() const noexcept { return head_ == nullptr ? nullptr : items(); }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size(); }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size(); }

    void swap(BlockVector& other) noexcept { std::swap(head_, other.head_); }

    void reserve(size_type n) {
        if (n > capacity()) move_to(n);
    }

    void clear() noexcept {
        if (head_ == nullptr) return;
        destroy(items(), head_->size);
        head_->size = 0;
    }

    // Constructs an element at `index` (at most size()), moving the later ones
    // up. The element is made before the block grows, so the arguments may
    // refer to elements of this block.
    template <class... Args>
    T& emplace_at(size_type index, Args&&... args) {
        alignas(T) unsigned char made[sizeof(T)];
        T* fresh = new (made) T(std::forward<Args>(args)...);
        if (size() == capacity()) {
            try {
                move_to(grown_capacity());
            } catch (...) {
                fresh->~T();
                throw;
            }
        }
        T* at = items() + index;
        relocate(at + 1, at, head_->size - index);
        relocate(at, fresh, 1);
        ++head_->size;
        return *at;
    }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        return emplace_at(size(), std::forward<Args>(args)...);
    }

    // Removes [first, last) and moves the later elements down; gives the
    // index of the element after the removed ones.
    size_type erase(size_type first, size_type last) noexcept {
        if (first == last) return first;
        T* base = items();
        destroy(base + first, last - first);
        relocate(base + first, base + last, head_->size - last);
        head_->size -= last - first;
        return first;
    }

    void pop_back() noexcept {
        --head_->size;
        items()[head_->size].~T();
    }

    // Default-made elements up to `n`, or the first `n` kept.
    void resize(size_type n) {
        if (n <= size()) {
            erase(n, size());
            return;
        }
        reserve(n);
        while (head_->size < n) {
            new (items() + head_->size) T();
            ++head_->size;
        }
    }

    // An empty block with room for exactly `n` elements, cut from a slab
    // when it is small enough.
    static BlockVector with_room(size_type n, detail::SlabFiller& filler) {
        BlockVector v;
        if (n == 0) return v;
        const std::size_t bytes = sizeof(Head) + n * sizeof(T);
        if (bytes > detail::SlabFiller::largest_block) {
            v.head_ = allocate(n);
            return v;
        }
        detail::Slab* slab = nullptr;
        v.head_ = static_cast<Head*>(filler.allocate(bytes, slab));
        v.head_->size = 0;
        v.head_->capacity = n;
        v.head_->slab = slab;
        return v;
    }

    // A block of exactly `n` elements taken over from `from`, whose bytes
    // then belong to the block: the caller must not destroy them.
    static BlockVector take_over(T* from, size_type n, detail::SlabFiller& filler) {
        BlockVector v = with_room(n, filler);
        if (n == 0) return v;
        relocate(v.items(), from, n);
        v.head_->size = n;
        return v;
    }

    // Takes over the bytes of `*from` as the last element; room must have
    // been reserved. The caller must not destroy `*from`.
    void append_taken(T* from) noexcept {
        relocate(items() + head_->size, from, 1);
        ++head_->size;
    }

private:
    struct Head {
        size_type size;
        size_type capacity;
        detail::Slab* slab;  // nullptr: a heap allocation of its own
    };
    static_assert(sizeof(Head) % 8 == 0, "elements start aligned");

    T* items() const noexcept { return reinterpret_cast<T*>(head_ + 1); }

    static Head* allocate(size_type n) {
        auto* h = static_cast<Head*>(::operator new(sizeof(Head) + n * sizeof(T)));
        h->size = 0;
        h->capacity = n;
        h->slab = nullptr;
        return h;
    }

    static void free_head(Head* h) noexcept {
        if (h->slab != nullptr) {
            h->slab->release();
        } else {
            ::operator delete(static_cast<void*>(h));
        }
    }

    static void relocate(T* to, const T* from, size_type n) noexcept {
        if (n > 0) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(T));
    }

    static void destroy(T* first, size_type n) noexcept {
        for (size_type i = 0; i < n; ++i) first[i].~T();
    }

    size_type grown_capacity() const noexcept {
        const size_type c = capacity();
        return c < 4 ? 4 : c * 2;
    }

    void move_to(size_type n) {
        Head* h = allocate(n);
        if (head_ != nullptr) {
            relocate(reinterpret_cast<T*>(h + 1), items(), head_->size);
            h->size = head_->size;
            free_head(head_);
        }
        head_ = h;
    }

    void release() noexcept {
        if (head_ == nullptr) return;
        destroy(items(), head_->size);
        free_head(head_);
        head_ = nullptr;
    }

    Head* head_ = nullptr;
};

}  // namespace ve_core::json

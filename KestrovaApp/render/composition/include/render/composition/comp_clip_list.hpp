/*
 * Keeps clips in one contiguous array that begins in bytes inside the object and moves to a heap
 * block when it outgrows them. `capacity_` alone tells which of the two is in use, and the
 * accessors go through `data()`, which asks it. Additions end in `emplace_back`, which calls
 * `grow` when the array is full; copies are built by adding clip by clip, while moves go through
 * `takeFrom`. Growing invalidates pointers, references and iterators into the list.
 */
#pragma once
#include "render/composition/comp_clip.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace kestrova::render {

// The clips of one instruction, in drawing order. Most stretches of a timeline show
// one clip, so the first is held inside the list itself: a frame lookup reads it
// with the instruction instead of following a pointer to memory of its own, and a
// build makes no allocation for such a stretch. More clips move to the heap.
class CompClipList {
public:
    static constexpr std::size_t kInline = 1;

    using value_type = CompClip;
    using size_type = std::size_t;
    using iterator = CompClip*;
    using const_iterator = const CompClip*;

    CompClipList() = default;
    CompClipList(std::initializer_list<CompClip> clips) {
        reserve(clips.size());
        for (const CompClip& c : clips) push_back(c);
    }
    CompClipList(const CompClipList& o) {
        reserve(o.size_);
        for (const CompClip& c : o) push_back(c);
    }
    CompClipList(CompClipList&& o) noexcept { takeFrom(o); }
    CompClipList& operator=(const CompClipList& o) {
        if (this != &o) {
            // The copy is complete before this list is touched, so if copying a clip throws, the
            // old clips remain.
            CompClipList copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    CompClipList& operator=(CompClipList&& o) noexcept {
        if (this != &o) {
            // `takeFrom` overwrites the fields without looking at them, so the clips and heap
            // block held here must go first.
            release();
            takeFrom(o);
        }
        return *this;
    }
    ~CompClipList() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }

    CompClip* data() { return onHeap() ? heap_ : inlineClips(); }
    const CompClip* data() const { return onHeap() ? heap_ : inlineClips(); }
    CompClip* begin() { return data(); }
    CompClip* end() { return data() + size_; }
    const CompClip* begin() const { return data(); }
    const CompClip* end() const { return data() + size_; }
    const CompClip* cbegin() const { return begin(); }
    const CompClip* cend() const { return end(); }
    CompClip& operator[](std::size_t i) { return data()[i]; }
    const CompClip& operator[](std::size_t i) const { return data()[i]; }
    // Checks the index, unlike `operator[]`, `front`, `back` and `pop_back`, which need the clip
    // to exist.
    CompClip& at(std::size_t i) { return i < size_ ? data()[i] : throw std::out_of_range("CompClipList::at"); }
    const CompClip& at(std::size_t i) const {
        return i < size_ ? data()[i] : throw std::out_of_range("CompClipList::at");
    }
    CompClip& front() { return data()[0]; }
    const CompClip& front() const { return data()[0]; }
    CompClip& back() { return data()[size_ - 1]; }
    const CompClip& back() const { return data()[size_ - 1]; }

    void reserve(std::size_t n) {
        if (n > capacity_) grow(n);
    }
    void push_back(const CompClip& c) { emplace_back(c); }
    void push_back(CompClip&& c) { emplace_back(std::move(c)); }
    template <class... Args>
    CompClip& emplace_back(Args&&... args) {
        if (size_ == capacity_) {
            // Built before growing: an argument may be one of our own clips.
            CompClip made(std::forward<Args>(args)...);
            // Capacity runs 1, 2, 4, 8: the second clip takes the list to the heap with max(2 * 1,
            // 2) = 2 places, the third makes it 4.
            grow(std::max<std::size_t>(2 * capacity_, kInline + 1));
            return *::new (static_cast<void*>(data() + size_++)) CompClip(std::move(made));
        }
        // With room to spare no clip moves, so an argument that refers to a clip of this list
        // stays valid while the new one is built.
        return *::new (static_cast<void*>(data() + size_++)) CompClip(std::forward<Args>(args)...);
    }
    void pop_back() { data()[--size_].~CompClip(); }
    // Ends the clips' lives but keeps the capacity, so a list on the heap stays there and can be
    // refilled without allocating.
    void clear() {
        std::destroy_n(data(), size_);
        size_ = 0;
    }

private:
    bool onHeap() const { return capacity_ > kInline; }
    CompClip* inlineClips() { return std::launder(reinterpret_cast<CompClip*>(inline_)); }
    const CompClip* inlineClips() const { return std::launder(reinterpret_cast<const CompClip*>(inline_)); }

    // `n` must be above the current capacity. As that is at least `kInline`, the new capacity
    // always reads as heap.
    void grow(std::size_t n) {
        auto* fresh = static_cast<CompClip*>(::operator new(n * sizeof(CompClip), std::align_val_t(alignof(CompClip))));
        std::uninitialized_move_n(data(), size_, fresh);
        // Moved-from clips are still live objects, so they are destroyed before their memory is
        // freed or left unused.
        std::destroy_n(data(), size_);
        freeHeap();
        heap_ = fresh;
        capacity_ = static_cast<std::uint32_t>(n);
    }
    // Frees memory only; the clips in it must already be destroyed. The list then counts as inline
    // again.
    void freeHeap() {
        if (onHeap()) ::operator delete(heap_, std::align_val_t(alignof(CompClip)));
        heap_ = nullptr;
        capacity_ = kInline;
    }
    void release() {
        clear();
        freeHeap();
    }
    // Leaves `o` empty.
    void takeFrom(CompClipList& o) noexcept {
        if (o.onHeap()) {
            heap_ = o.heap_;
            capacity_ = o.capacity_;
            size_ = o.size_;
            o.heap_ = nullptr;
            o.capacity_ = kInline;
            o.size_ = 0;
            return;
        }
        std::uninitialized_move_n(o.inlineClips(), o.size_, inlineClips());
        size_ = o.size_;
        o.clear();
    }

    CompClip* heap_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInline;
    // Raw bytes, so an empty list constructs no CompClip; `size_` tells whether one lives here
    // while the list is inline.
    alignas(CompClip) unsigned char inline_[kInline * sizeof(CompClip)];
};

}  // namespace kestrova::render

#pragma once
// Idle arena pages kept for the next structure of the same kind. The trackers and
// deltas of a diff are built and dropped on every merge or checkout; memory handed
// back to the system and taken again costs a page fault per 4 KiB, which on a large
// diff is a good share of its time. A pool holds at most `limit` bytes of idle pages
// and gives the rest back; it is shared by the structures built over it, so it may be
// used from several threads.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk {

class PagePool {
public:
    explicit PagePool(std::size_t limit) noexcept : limit_(limit) {}
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;
    ~PagePool();

    // An idle page of exactly this size and alignment, or a new one (large_block rules).
    void* allocate(std::size_t bytes, std::size_t align);
    // Keeps the page for reuse while the pool has room, else gives it back.
    void release(void* p, std::size_t bytes, std::size_t align) noexcept;

    std::size_t idle_bytes() const;
    std::size_t limit() const noexcept { return limit_; }

private:
    struct Page {
        void* p = nullptr;
        std::size_t bytes = 0;
        std::size_t align = 0;
    };

    mutable std::mutex mu_;
    std::vector<Page> idle_;
    std::size_t idle_bytes_ = 0;
    std::size_t limit_ = 0;
};

}  // namespace vesk

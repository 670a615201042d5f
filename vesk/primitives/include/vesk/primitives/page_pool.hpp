#pragma once
// Idle arena pages kept for the next structure of the same kind. The trackers and
// deltas of a diff are built and dropped on every merge or checkout; memory handed
// back to the system and taken again costs a page fault per 4 KiB, which on a large
// diff is a good share of its time. A pool holds at most `limit` bytes (its blocks, see
// below, and its idle pages from the system) and gives the rest back; it is shared by
// the structures built over it, so it may be used from several threads.
//
// Pages from 64 KiB up to a huge page are cut from huge-page blocks the pool owns while
// the limit leaves room for another block: a tracker of many thousand spans reads its
// pages at random, and over 4 KiB pages nearly every read also missed the address
// translation cache (a costly walk in a virtual machine). A cut page, once given back,
// stays idle in the pool, since its block is freed only with the pool.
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
        bool cut = false;  // from one of the blocks, which alone go back to the system
    };
    static constexpr std::size_t kCutFrom = std::size_t{64} << 10;

    // A page cut from the last block (or a new one), or none when the blocks would pass
    // the limit or the page is not of a size to cut. Called under mu_.
    void* cut_page(std::size_t bytes, std::size_t align);
    bool is_cut(const void* p) const noexcept;

    mutable std::mutex mu_;
    std::vector<Page> idle_;
    std::size_t idle_bytes_ = 0;
    std::size_t system_idle_bytes_ = 0;  // of idle_bytes_, in pages from the system
    std::size_t limit_ = 0;
    std::vector<void*> blocks_;  // each one huge page
    std::size_t block_used_ = 0;  // bytes handed out from the last block
};

}  // namespace vesk

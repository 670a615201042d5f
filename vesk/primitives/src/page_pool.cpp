#include "vesk/primitives/page_pool.hpp"

#include <atomic>
#include <utility>

#include "vesk/primitives/large_block.hpp"
#include "vesk/primitives/page_pool_stats.hpp"

namespace vesk {

namespace {
// A diagnostic count only; nothing in the engine reads it.
std::atomic<std::uint64_t> fresh_pages{0};
}  // namespace

std::uint64_t page_pool_fresh_pages() noexcept { return fresh_pages.load(std::memory_order_relaxed); }

PagePool::~PagePool() {
    for (const Page& pg : idle_) large_block::release(pg.p, pg.bytes, pg.align);
}

void* PagePool::allocate(std::size_t bytes, std::size_t align) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Newest first: the page most recently given back is the one most likely in cache.
        for (std::size_t i = idle_.size(); i-- > 0;) {
            if (idle_[i].bytes != bytes || idle_[i].align != align) continue;
            void* p = idle_[i].p;
            idle_[i] = idle_.back();
            idle_.pop_back();
            idle_bytes_ -= bytes;
            return p;
        }
    }
    fresh_pages.fetch_add(1, std::memory_order_relaxed);
    return large_block::allocate(bytes, align);
}

void PagePool::release(void* p, std::size_t bytes, std::size_t align) noexcept {
    if (p == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (bytes <= limit_ - idle_bytes_ && idle_bytes_ <= limit_) {
            try {
                idle_.push_back(Page{p, bytes, align});
                idle_bytes_ += bytes;
                return;
            } catch (...) {
                // No room to remember the page: it goes back below.
            }
        }
    }
    large_block::release(p, bytes, align);
}

std::size_t PagePool::idle_bytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return idle_bytes_;
}

}  // namespace vesk

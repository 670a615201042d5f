#include "vesk/primitives/page_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "vesk/primitives/large_block.hpp"

namespace vesk {

PagePool::~PagePool() {
    for (const Page& pg : idle_) {
        if (!pg.cut) large_block::release(pg.p, pg.bytes, pg.align);
    }
    for (void* b : blocks_) large_block::release(b, large_block::kHugePage, alignof(std::max_align_t));
}

void* PagePool::cut_page(std::size_t bytes, std::size_t align) {
    if (bytes < kCutFrom || bytes >= large_block::kHugePage || align > 4096 || (align & (align - 1)) != 0) {
        return nullptr;
    }
    auto start_in_last = [&]() -> std::optional<std::size_t> {
        if (blocks_.empty()) return std::nullopt;
        const std::size_t at = (block_used_ + align - 1) & ~(align - 1);
        if (at > large_block::kHugePage || bytes > large_block::kHugePage - at) return std::nullopt;
        return at;
    };
    std::optional<std::size_t> at = start_in_last();
    if (!at) {
        const std::size_t held = blocks_.size() * large_block::kHugePage + system_idle_bytes_;
        if (held > limit_ || limit_ - held < large_block::kHugePage) return nullptr;
        blocks_.reserve(blocks_.size() + 1);  // so the push below cannot throw and leak the block
        blocks_.push_back(large_block::allocate(large_block::kHugePage, alignof(std::max_align_t)));
        block_used_ = 0;
        at = 0;
    }
    block_used_ = *at + bytes;
    return static_cast<char*>(blocks_.back()) + *at;
}

bool PagePool::is_cut(const void* p) const noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    for (void* b : blocks_) {
        const auto s = reinterpret_cast<std::uintptr_t>(b);
        if (a >= s && a - s < large_block::kHugePage) return true;
    }
    return false;
}

void* PagePool::allocate(std::size_t bytes, std::size_t align) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Newest first: the page most recently given back is the one most likely in cache.
        for (std::size_t i = idle_.size(); i-- > 0;) {
            if (idle_[i].bytes != bytes || idle_[i].align != align) continue;
            void* p = idle_[i].p;
            if (!idle_[i].cut) system_idle_bytes_ -= bytes;
            idle_[i] = idle_.back();
            idle_.pop_back();
            idle_bytes_ -= bytes;
            return p;
        }
        if (void* p = cut_page(bytes, align)) return p;
    }
    return large_block::allocate(bytes, align);
}

void PagePool::release(void* p, std::size_t bytes, std::size_t align) noexcept {
    if (p == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        const bool cut = is_cut(p);
        const std::size_t held = blocks_.size() * large_block::kHugePage + system_idle_bytes_;
        if (cut || (held <= limit_ && bytes <= limit_ - held)) {
            try {
                idle_.push_back(Page{p, bytes, align, cut});
                idle_bytes_ += bytes;
                if (!cut) system_idle_bytes_ += bytes;
                return;
            } catch (...) {
                // No room to remember the page: it goes back below, or stays in its
                // block until the pool goes.
            }
        }
        if (cut) return;
    }
    large_block::release(p, bytes, align);
}

std::size_t PagePool::idle_bytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return idle_bytes_;
}

}  // namespace vesk

#pragma once
// How many pages the page pools of this process handed out fresh (not from their idle
// pages): what a benchmark reads to see whether repeated diffs reuse their memory.
#include <cstdint>

namespace vesk {

std::uint64_t page_pool_fresh_pages() noexcept;

}  // namespace vesk

#include "vesk/primitives/large_block.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace vesk::large_block {

namespace {

bool is_large(std::size_t bytes) noexcept { return bytes >= kHugePage; }
std::size_t rounded(std::size_t bytes) noexcept { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* allocate(std::size_t bytes, std::size_t align) {
    if (!is_large(bytes)) {
        if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t{align});
        return ::operator new(bytes);
    }
    const std::size_t size = rounded(bytes);
    if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
    // Map one huge page more than needed and cut the ends off, so the block starts on a
    // huge-page boundary.
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + size;
    const std::uintptr_t end = start + size + kHugePage;
    if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
    // Advice only: where huge pages are off, the block is ordinary memory.
    (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void release(void* p, std::size_t bytes, std::size_t align) noexcept {
    if (p == nullptr) return;
    if (!is_large(bytes)) {
        if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            ::operator delete(p, std::align_val_t{align});
        } else {
            ::operator delete(p);
        }
        return;
    }
    ::munmap(p, rounded(bytes));
}

}  // namespace vesk::large_block

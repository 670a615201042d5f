#pragma once
#include <cstddef>
#include <new>

namespace kestrova::render {

// Allocates arrays that start on a cache line, so a record of one line is read in
// one memory access.
template <class T>
struct CacheLineAllocator {
    static constexpr std::size_t kLine = 64;
    using value_type = T;
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kLine))); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(kLine)); }
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};

}  // namespace kestrova::render

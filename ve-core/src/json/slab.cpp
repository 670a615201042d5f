#include "ve_core/json/slab.hpp"

#include "ve_core/json/value.hpp"

namespace ve_core::json {

namespace detail {

namespace {

struct CachedSlab {
    CachedSlab* next;
};

// Trivially destructible, so slabs freed by other thread-local objects'
// destructors find it still there; once closed they go to the heap.
struct SlabCache {
    CachedSlab* first = nullptr;
    std::size_t count = 0;
    bool closed = false;
};

thread_local SlabCache cache;

void empty_cache() noexcept {
    while (cache.first != nullptr) {
        CachedSlab* s = cache.first;
        cache.first = s->next;
        ::operator delete(static_cast<void*>(s));
    }
    cache.count = 0;
}

// Gives the cache back when its thread ends.
struct SlabCacheCloser {
    ~SlabCacheCloser() {
        empty_cache();
        cache.closed = true;
    }
};

thread_local SlabCacheCloser closer;

}  // namespace

void Slab::free_slab(Slab* slab, std::size_t size) noexcept {
    slab->~Slab();
    if (size == Slab::bytes && !cache.closed && cache.count < most_cached_slabs) {
        // Set up the closer on this thread before it holds anything.
        static_cast<void>(&closer);
        cache.first = new (static_cast<void*>(slab)) CachedSlab{cache.first};
        ++cache.count;
        return;
    }
    ::operator delete(static_cast<void*>(slab));
}

void* take_cached_slab() noexcept {
    CachedSlab* s = cache.first;
    if (s == nullptr) return nullptr;
    cache.first = s->next;
    --cache.count;
    return s;
}

}  // namespace detail

void release_cached_slabs() noexcept { detail::empty_cache(); }

}  // namespace ve_core::json

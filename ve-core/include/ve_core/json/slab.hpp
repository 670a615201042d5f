#pragma once
// Memory for the blocks of a parsed document (container blocks and texts too
// long to sit inside a value), cut from slabs of up to 32 KiB. Each block
// still has one owner and is given back on its own; a block records its slab,
// and the slab goes back to the heap with its last block. Reading a document
// then costs one heap allocation per slab instead of one per container or
// text, its blocks lie in the order they are read, and dropping it frees
// whole slabs.
//
// A block kept from a document keeps its slab alive: at most 32 KiB per block,
// and no more than about twice the text of a small document.
//
// Whole slabs freed on a thread are kept for that thread's next reads, up to
// a cap: the C library would give them back to the system, and a document
// read again would then fault in every page afresh, which costs more than the
// reading itself.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace ve_core::json::detail {

class Slab {
public:
    // Below the size from which the C library consolidates its free lists on
    // every free, with room for its own header.
    static constexpr std::size_t bytes = 32 * 1024 - 64;

    // One block of this slab is no longer used.
    void release() noexcept {
        if (live_.fetch_sub(1, std::memory_order_release) == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            free_slab(this, size_);
        }
    }

private:
    friend class SlabFiller;
    explicit Slab(std::size_t size) noexcept : size_(static_cast<std::uint32_t>(size)) {}

    // Into this thread's cache when it is a whole slab and there is room,
    // else back to the heap.
    static void free_slab(Slab* slab, std::size_t size) noexcept;

    // Blocks handed out and not yet given back, and one for the filler while
    // it cuts from this slab.
    std::atomic<std::uint32_t> live_{1};
    // Bytes of the slab, header included.
    std::uint32_t size_;
};

// A whole slab from this thread's cache, or nullptr.
void* take_cached_slab() noexcept;

// Slabs kept per thread at most: 64 MiB, what reading a project of about
// 30 MB takes.
inline constexpr std::size_t most_cached_slabs = 2048;

// Cuts blocks from slabs, one slab at a time, for one reader on one thread.
class SlabFiller {
public:
    // Blocks larger than this take a heap allocation of their own: a slab is
    // not held for one large block, nor cut short much for it. Room for 256
    // values, the usual size of a sampled curve, fits.
    static constexpr std::size_t largest_block = 8 * 1024;

    // `expected_bytes`: about what the document will need, which sizes the
    // first slab, so a small document takes little more than it uses.
    explicit SlabFiller(std::size_t expected_bytes) noexcept
        : first_bytes_(expected_bytes < 256 ? 256 : expected_bytes > Slab::bytes ? Slab::bytes : expected_bytes) {}
    SlabFiller(const SlabFiller&) = delete;
    SlabFiller& operator=(const SlabFiller&) = delete;
    ~SlabFiller() {
        if (slab_ != nullptr) slab_->release();
    }

    // `n` bytes (at most largest_block) aligned to 8, from the current slab
    // or a fresh one; `owner` is set to the slab the caller must release.
    void* allocate(std::size_t n, Slab*& owner) {
        n = (n + 7) & ~std::size_t{7};
        if (static_cast<std::size_t>(end_ - next_) < n) refill(n);
        void* p = next_;
        next_ += n;
        // Only this thread can see the slab yet: no locked instruction.
        slab_->live_.store(slab_->live_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        owner = slab_;
        return p;
    }

private:
    void refill(std::size_t n) {
        std::size_t size = slab_ == nullptr ? first_bytes_ : Slab::bytes;
        if (size < header_bytes + n) size = Slab::bytes;
        void* raw = size == Slab::bytes ? take_cached_slab() : nullptr;
        if (raw == nullptr) raw = ::operator new(size);
        Slab* fresh = new (raw) Slab(size);
        if (slab_ != nullptr) slab_->release();
        slab_ = fresh;
        next_ = static_cast<char*>(raw) + header_bytes;
        end_ = static_cast<char*>(raw) + size;
    }

    static constexpr std::size_t header_bytes = (sizeof(Slab) + 15) & ~std::size_t{15};
    static_assert(header_bytes + largest_block <= Slab::bytes);

    std::size_t first_bytes_;
    Slab* slab_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace ve_core::json::detail

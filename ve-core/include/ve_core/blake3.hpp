#pragma once
// The BLAKE3 hash in its default unkeyed mode with a 32-byte digest. Objects
// of the project store and shared media blobs are named by it. The hasher takes
// its input in pieces of any size, so a file can be hashed while it is read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ve_core {

namespace runtime {
class Runtime;
}

using Blake3Digest = std::array<std::uint8_t, 32>;

class Blake3 {
public:
    Blake3() noexcept;

    // Appends `bytes` to the input; pieces may have any size, empty included.
    void update(std::span<const std::uint8_t> bytes) noexcept;
    void update(std::string_view bytes) noexcept;

    // The same as update(), with the input's whole subtrees hashed side by side
    // on the blocking threads of `rt` (the engine's runtime when none is given)
    // and on the calling thread, which waits for them. Worth it from
    // parallel_threshold bytes up; below that it is update(). The caller takes
    // work like any helper, so it may itself be one of those threads.
    void update_parallel(std::span<const std::uint8_t> bytes);
    void update_parallel(std::span<const std::uint8_t> bytes, runtime::Runtime& rt);
    static constexpr std::size_t parallel_threshold = std::size_t{16} << 20;

    // The digest of everything given so far. The hasher is left as it was, so
    // more input may follow and a later digest covers all of it.
    Blake3Digest finalize() const noexcept;

private:
    using Words = std::array<std::uint32_t, 8>;

    // Hashes whole chunks straight from the input (never a lone first chunk,
    // which may turn out to be the root); returns the bytes taken. It leaves
    // either an unfinished chunk or at least two subtrees on the stack.
    std::size_t take_whole_chunks(const std::uint8_t* data, std::size_t size) noexcept;
    // Adds the chaining value of a whole subtree of 2^level chunks that starts
    // at chunks_done_ (a multiple of its size); it is never the root.
    void push_subtree(const Words& cv, unsigned level) noexcept;
    // Compresses the held block when it is full, as more input follows it
    // (a chunk's last block finishes the chunk).
    void close_full_block() noexcept;

    // Chaining values of completed subtrees, one per set bit of the count of
    // chunks completed before the last one pushed, then that last one, kept
    // apart until more input shows it does not end the input (2^54 chunks of
    // 1 KiB fit).
    std::array<Words, 55> stack_{};
    std::size_t stack_size_ = 0;
    std::uint64_t chunks_done_ = 0;

    // The current, unfinished chunk.
    Words chunk_cv_{};
    std::array<std::uint8_t, 64> block_{};
    std::size_t block_len_ = 0;
    std::size_t blocks_compressed_ = 0;
};

Blake3Digest blake3(std::span<const std::uint8_t> bytes) noexcept;
Blake3Digest blake3(std::string_view bytes) noexcept;

}  // namespace ve_core

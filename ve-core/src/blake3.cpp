#include "ve_core/blake3.hpp"

#include <algorithm>
#include <bit>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include "blake3/constants.hpp"
#include "blake3/kernels.hpp"
#include "ve_core/detail/blake3_paths.hpp"
#include "ve_core/runtime.hpp"

namespace ve_core {
namespace {

using namespace blake3_detail;

using Words = std::array<std::uint32_t, 8>;

inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) {
        v = ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
    }
    return v;
}

inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) noexcept {
    v[a] = v[a] + v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 7);
}

template <std::size_t R>
inline void round(std::uint32_t* v, const std::uint32_t* m) noexcept {
    constexpr const auto& s = schedule[R];
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// The compression function, keeping only the first half of its output: the
// chaining value, which is also the whole 32-byte digest of a root node.
inline void compress(std::uint32_t* cv, const std::uint32_t* m, std::uint64_t counter, std::uint32_t length,
                     std::uint32_t flags) noexcept {
    std::uint32_t v[16] = {cv[0],
                           cv[1],
                           cv[2],
                           cv[3],
                           cv[4],
                           cv[5],
                           cv[6],
                           cv[7],
                           iv[0],
                           iv[1],
                           iv[2],
                           iv[3],
                           static_cast<std::uint32_t>(counter),
                           static_cast<std::uint32_t>(counter >> 32),
                           length,
                           flags};
    seven_rounds([&](auto r) { round<r>(v, m); });
    for (std::size_t i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void portable_chunks(const std::uint8_t* data, std::size_t count, std::uint64_t counter, std::uint32_t* cvs) noexcept {
    for (std::size_t c = 0; c < count; ++c) {
        std::uint32_t cv[8];
        std::copy(std::begin(iv), std::end(iv), cv);
        for (std::size_t b = 0; b < blocks_per_chunk; ++b) {
            const std::uint32_t flags = (b == 0 ? chunk_start : 0) | (b + 1 == blocks_per_chunk ? chunk_end : 0);
            portable_compress(cv, data + c * chunk_size + b * block_size, counter + c, block_size, flags);
        }
        std::copy(std::begin(cv), std::end(cv), cvs + 8 * c);
    }
}

void portable_parents(const std::uint32_t* children, std::size_t count, std::uint32_t* cvs) noexcept {
    for (std::size_t p = 0; p < count; ++p) {
        // The output may overwrite the first children, so it waits until they are read.
        std::uint32_t cv[8];
        std::copy(std::begin(iv), std::end(iv), cv);
        compress(cv, children + 16 * p, 0, block_size, parent_node);
        std::copy(std::begin(cv), std::end(cv), cvs + 8 * p);
    }
}

const Kernels* cpu_best_kernels() noexcept {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return &avx512_kernels;
    if (__builtin_cpu_supports("avx2")) return &avx2_kernels;
    if (__builtin_cpu_supports("sse4.1")) return &sse41_kernels;
#endif
    return &portable_kernels;
}

const Kernels& cpu_best() noexcept {
    static const Kernels* const best = cpu_best_kernels();
    return *best;
}

// Set only by the test hook; null means the CPU's best.
std::atomic<const Kernels*> forced_kernels{nullptr};

const Kernels& kernels() noexcept {
    const Kernels* forced = forced_kernels.load(std::memory_order_relaxed);
    return forced != nullptr ? *forced : cpu_best();
}

const Kernels* kernels_of(detail::Blake3Path path) noexcept {
    switch (path) {
        case detail::Blake3Path::Portable: return &portable_kernels;
#if defined(__x86_64__)
        case detail::Blake3Path::Sse41: return &sse41_kernels;
        case detail::Blake3Path::Avx2: return &avx2_kernels;
        case detail::Blake3Path::Avx512: return &avx512_kernels;
#else
        default: return nullptr;
#endif
    }
    return nullptr;
}

inline void compress_bytes(Words& cv, const std::uint8_t* block, std::uint64_t counter, std::uint32_t length,
                           std::uint32_t flags) noexcept {
    portable_compress(cv.data(), block, counter, length, flags);
}

Words parent_cv(const Words& left, const Words& right, std::uint32_t flags) noexcept {
    std::uint32_t m[16];
    std::copy(left.begin(), left.end(), m);
    std::copy(right.begin(), right.end(), m + 8);
    Words cv;
    std::copy(std::begin(iv), std::end(iv), cv.begin());
    compress(cv.data(), m, 0, block_size, parent_node | flags);
    return cv;
}

Words initial_cv() noexcept {
    Words cv;
    std::copy(std::begin(iv), std::end(iv), cv.begin());
    return cv;
}

// The chaining value of the whole subtree of 2^level chunks at `data`, the
// first of them numbered `counter` (a multiple of 2^level); never the root.
Words subtree_cv(const Kernels& k, const std::uint8_t* data, std::uint64_t counter, unsigned level) noexcept {
    constexpr unsigned batch_level = 6;  // 64 chunks side by side per pass
    std::uint32_t cvs[8 << batch_level];
    const unsigned pass_level = std::min(level, batch_level);
    const std::size_t pass = std::size_t{1} << pass_level;
    // Completed passes wait here to merge with their right neighbours, one per
    // set bit of the pass count, as in the hasher's own stack.
    std::array<Words, 64> stack;
    std::size_t stack_size = 0;
    const std::size_t passes = std::size_t{1} << (level - pass_level);
    for (std::size_t p = 0; p < passes; ++p) {
        k.chunks(data + p * pass * chunk_size, pass, counter + p * pass, cvs);
        for (std::size_t count = pass; count > 1; count /= 2) k.parents(cvs, count / 2, cvs);
        Words merged;
        std::copy(cvs, cvs + 8, merged.begin());
        for (std::size_t done = p + 1; (done & 1) == 0; done >>= 1) merged = parent_cv(stack[--stack_size], merged, 0);
        stack[stack_size++] = merged;
    }
    return stack[0];
}

// One call of update_parallel: whole subtrees to hash, taken in turn by the
// caller and its helpers. Helpers hold it shared, so one that starts after the
// caller has returned finds nothing left and touches no input.
struct ParallelJob {
    struct Piece {
        const std::uint8_t* data;
        std::uint64_t counter;
        unsigned level;
    };
    const Kernels* kernels = nullptr;
    std::vector<Piece> pieces;
    std::vector<Words> cvs;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;

    void work() noexcept {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
            cvs[i] = subtree_cv(*kernels, pieces[i].data, pieces[i].counter, pieces[i].level);
            std::lock_guard lock(mutex);
            if (++done == pieces.size()) finished.notify_all();
        }
    }
};

}  // namespace

namespace blake3_detail {

void portable_compress(std::uint32_t cv[8], const std::uint8_t* block, std::uint64_t counter, std::uint32_t length,
                       std::uint32_t flags) noexcept {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
    compress(cv, m, counter, length, flags);
}

const Kernels portable_kernels = {"portable", 1, portable_chunks, portable_parents};

}  // namespace blake3_detail

namespace detail {

std::string_view blake3_path_name(Blake3Path path) noexcept {
    switch (path) {
        case Blake3Path::Portable: return "portable";
        case Blake3Path::Sse41: return "SSE4.1";
        case Blake3Path::Avx2: return "AVX2";
        case Blake3Path::Avx512: return "AVX-512";
    }
    return "?";
}

bool blake3_path_available(Blake3Path path) noexcept {
    switch (path) {
        case Blake3Path::Portable: return true;
#if defined(__x86_64__)
        case Blake3Path::Sse41: return __builtin_cpu_supports("sse4.1");
        case Blake3Path::Avx2: return __builtin_cpu_supports("avx2");
        case Blake3Path::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
        default: return false;
#endif
    }
    return false;
}

bool blake3_force_path(std::optional<Blake3Path> path) noexcept {
    if (!path) {
        forced_kernels.store(nullptr, std::memory_order_relaxed);
        return true;
    }
    if (!blake3_path_available(*path)) return false;
    forced_kernels.store(kernels_of(*path), std::memory_order_relaxed);
    return true;
}

Blake3Path blake3_current_path() noexcept {
    const Kernels* now = &kernels();
    for (Blake3Path path : blake3_paths) {
        if (kernels_of(path) == now) return path;
    }
    return Blake3Path::Portable;
}

}  // namespace detail

Blake3::Blake3() noexcept : chunk_cv_(initial_cv()) {}

void Blake3::push_subtree(const Words& cv, unsigned level) noexcept {
    // More input has come, so the subtrees before this one are not the whole
    // tree: complete pairs of equal subtrees merge into their parents until one
    // stays per set bit of the count of chunks they hold. The new subtree waits
    // on top, unmerged, as it may end the input.
    for (int held = std::popcount(chunks_done_); stack_size_ > static_cast<std::size_t>(held); --stack_size_) {
        stack_[stack_size_ - 2] = parent_cv(stack_[stack_size_ - 2], stack_[stack_size_ - 1], 0);
    }
    stack_[stack_size_++] = cv;
    chunks_done_ += std::uint64_t{1} << level;
}

std::size_t Blake3::take_whole_chunks(const std::uint8_t* data, std::size_t size) noexcept {
    const std::size_t whole = size / chunk_size;
    // A lone first chunk with nothing after it may be the whole input and so
    // the root; it waits for more input as an unfinished chunk.
    if (chunks_done_ == 0 && whole == 1 && size == chunk_size) return 0;
    const Kernels& k = kernels();
    // Chunks hashed side by side per pass: 64 KiB of input.
    constexpr std::size_t batch = 64;
    std::uint32_t cvs[8 * batch];
    for (std::size_t done = 0; done < whole;) {
        const std::size_t n = std::min(batch, whole - done);
        k.chunks(data + done * chunk_size, n, chunks_done_, cvs);
        // Runs of chunks that form whole subtrees (a power of two, starting
        // at a multiple of it) merge side by side too, level by level.
        for (std::size_t at = 0; at < n;) {
            std::size_t span = std::bit_floor(n - at);
            if (chunks_done_ != 0) span = std::min<std::size_t>(span, std::size_t{1} << std::countr_zero(chunks_done_));
            // A first subtree holding the whole input would be the root: it
            // goes as its two halves, which the digest then merges as such.
            if (chunks_done_ == 0 && span == whole && size == whole * chunk_size) span /= 2;
            std::uint32_t* level = cvs + 8 * at;
            for (std::size_t count = span; count > 1; count /= 2) k.parents(level, count / 2, level);
            Words cv;
            std::copy(level, level + 8, cv.begin());
            push_subtree(cv, static_cast<unsigned>(std::countr_zero(span)));
            at += span;
        }
        done += n;
    }
    return whole * chunk_size;
}

void Blake3::update(std::string_view bytes) noexcept {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void Blake3::close_full_block() noexcept {
    if (block_len_ != block_size) return;
    std::uint32_t flags = blocks_compressed_ == 0 ? chunk_start : 0;
    if (blocks_compressed_ + 1 == blocks_per_chunk) {
        compress_bytes(chunk_cv_, block_.data(), chunks_done_, block_size, flags | chunk_end);
        push_subtree(chunk_cv_, 0);
        chunk_cv_ = initial_cv();
        blocks_compressed_ = 0;
    } else {
        compress_bytes(chunk_cv_, block_.data(), chunks_done_, block_size, flags);
        ++blocks_compressed_;
    }
    block_len_ = 0;
}

void Blake3::update(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        // A block or chunk is finished only once more input shows it is not the
        // last: the last one carries the end and root flags.
        close_full_block();
        if (block_len_ == 0 && blocks_compressed_ == 0 && size >= chunk_size) {
            std::size_t taken = take_whole_chunks(data, size);
            data += taken;
            size -= taken;
        }
        if (block_len_ == 0) {
            while (size > block_size && blocks_compressed_ + 1 < blocks_per_chunk) {
                compress_bytes(chunk_cv_, data, chunks_done_, block_size, blocks_compressed_ == 0 ? chunk_start : 0);
                ++blocks_compressed_;
                data += block_size;
                size -= block_size;
            }
        }
        std::size_t take = std::min(block_size - block_len_, size);
        std::memcpy(block_.data() + block_len_, data, take);
        block_len_ += take;
        data += take;
        size -= take;
    }
}

void Blake3::update_parallel(std::span<const std::uint8_t> bytes, runtime::Runtime& rt) {
    if (bytes.size() < parallel_threshold) {
        update(bytes);
        return;
    }
    // Finish the chunk in progress first, so that whole chunks start here.
    const std::size_t held = blocks_compressed_ * block_size + block_len_;
    std::size_t at = 0;
    if (held != 0) {
        at = chunk_size - held;
        update(bytes.first(at));
        close_full_block();
    }
    // Every whole chunk but the input's last (which may be the root), in
    // subtrees of up to 1 MiB that each start at a multiple of their size.
    constexpr unsigned max_level = 10;
    const std::size_t whole = (bytes.size() - at - 1) / chunk_size;
    auto job = std::make_shared<ParallelJob>();
    job->kernels = &kernels();
    std::uint64_t counter = chunks_done_;
    for (std::size_t taken = 0; taken < whole;) {
        unsigned level = std::min<unsigned>(max_level, static_cast<unsigned>(std::bit_width(whole - taken) - 1));
        if (counter != 0) level = std::min<unsigned>(level, static_cast<unsigned>(std::countr_zero(counter)));
        job->pieces.push_back({bytes.data() + at + taken * chunk_size, counter, level});
        taken += std::size_t{1} << level;
        counter += std::uint64_t{1} << level;
    }
    job->cvs.resize(job->pieces.size());

    const std::size_t helpers =
        std::min<std::size_t>(job->pieces.size() - 1, std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (std::size_t h = 0; h < helpers; ++h) asio::post(rt.blocking_executor(), [job] { job->work(); });
    job->work();
    {
        // Every piece is taken by now; wait for the ones helpers still hash.
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->done == job->pieces.size(); });
    }
    for (std::size_t i = 0; i < job->pieces.size(); ++i) push_subtree(job->cvs[i], job->pieces[i].level);
    update(bytes.subspan(at + whole * chunk_size));
}

Blake3Digest Blake3::finalize() const noexcept {
    std::array<Words, std::tuple_size_v<decltype(stack_)>> stack = stack_;
    std::size_t size = stack_size_;
    Words out;
    if (block_len_ == 0 && blocks_compressed_ == 0 && size > 0) {
        // The input ended with whole chunks, the last subtree already hashed;
        // it is never alone on the stack (a lone first chunk waits unhashed).
        out = stack[--size];
    } else {
        // Subtrees the unfinished chunk follows merge as in push_subtree.
        for (int held = std::popcount(chunks_done_); size > static_cast<std::size_t>(held); --size) {
            stack[size - 2] = parent_cv(stack[size - 2], stack[size - 1], 0);
        }
        std::array<std::uint8_t, block_size> last{};
        std::memcpy(last.data(), block_.data(), block_len_);
        const std::uint32_t flags =
            (blocks_compressed_ == 0 ? chunk_start : 0) | chunk_end | (size == 0 ? root_node : 0);
        out = chunk_cv_;
        compress_bytes(out, last.data(), chunks_done_, static_cast<std::uint32_t>(block_len_), flags);
    }
    for (std::size_t i = size; i-- > 0;) out = parent_cv(stack[i], out, i == 0 ? root_node : 0);

    Blake3Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(out[i] >> (8 * b));
    }
    return digest;
}

Blake3Digest blake3(std::span<const std::uint8_t> bytes) noexcept {
    Blake3 hasher;
    hasher.update(bytes);
    return hasher.finalize();
}

Blake3Digest blake3(std::string_view bytes) noexcept {
    Blake3 hasher;
    hasher.update(bytes);
    return hasher.finalize();
}

}  // namespace ve_core

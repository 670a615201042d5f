// The wide BLAKE3 code, included once by each instruction-set file with
// VE_BLAKE3_LANES set and compiled with that set's target flags. Everything
// here has internal linkage so no copy built for one set can stand in for
// another's at link time. x86 only (little-endian loads).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "constants.hpp"
#include "kernels.hpp"

namespace ve_core::blake3_detail {
namespace {

// One 32-bit word of each of VE_BLAKE3_LANES inputs.
typedef std::uint32_t Lanes __attribute__((vector_size(4 * VE_BLAKE3_LANES)));
constexpr std::size_t lanes = VE_BLAKE3_LANES;

// Everything on the hashing path is inlined into hash_lanes: a helper left out
// of line takes its vectors through memory, and a vector stored in two halves
// and read back whole stalls the CPU on every block.
#define VE_BLAKE3_INLINE inline __attribute__((always_inline))

template <int N>
VE_BLAKE3_INLINE Lanes rotr(Lanes x) noexcept {
#if !defined(__AVX512F__)
    // Turns by whole bytes are one byte shuffle, cheaper than two shifts and an or.
    if constexpr (N % 8 == 0) {
        typedef std::uint8_t Bytes __attribute__((vector_size(sizeof(Lanes))));
        return [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
            const Bytes b = reinterpret_cast<Bytes>(x);
            return reinterpret_cast<Lanes>(
                __builtin_shufflevector(b, b, (I & ~std::size_t{3}) + (I + N / 8) % 4 ...));
        }(std::make_index_sequence<sizeof(Lanes)>{});
    }
#endif
    return (x >> N) | (x << (32 - N));
}

VE_BLAKE3_INLINE void g(Lanes& a, Lanes& b, Lanes& c, Lanes& d, Lanes x, Lanes y) noexcept {
    a = a + b + x;
    d = rotr<16>(d ^ a);
    c = c + d;
    b = rotr<12>(b ^ c);
    a = a + b + y;
    d = rotr<8>(d ^ a);
    c = c + d;
    b = rotr<7>(b ^ c);
}

template <std::size_t R>
VE_BLAKE3_INLINE void lane_round(Lanes* v, const Lanes* m) noexcept {
    constexpr const auto& s = schedule[R];
    g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

VE_BLAKE3_INLINE Lanes splat(std::uint32_t x) noexcept { return Lanes{} + x; }

// One step of a square transpose: rows i and i + S (bit S of i clear) swap
// the S-wide blocks off their diagonal.
template <std::size_t S, std::size_t... X>
VE_BLAKE3_INLINE void swap_blocks(Lanes& a, Lanes& b, std::index_sequence<X...>) noexcept {
    const Lanes low = __builtin_shufflevector(a, b, ((X & S) != 0 ? lanes + X - S : X)...);
    const Lanes high = __builtin_shufflevector(a, b, ((X & S) != 0 ? lanes + X : X + S)...);
    a = low;
    b = high;
}

// Every step of the transpose, unrolled so that the rows stay in registers.
template <std::size_t S, std::size_t... I>
VE_BLAKE3_INLINE void transpose(Lanes* r, std::index_sequence<I...> rows) noexcept {
    if constexpr (S < lanes) {
        ((void)((I & S) == 0 ? (swap_blocks<S>(r[I], r[I + S], rows), 0) : 0), ...);
        transpose<S * 2>(r, rows);
    }
}

// Words q to q + lanes - 1 of each lane's block at `at` into m[q...]: `lanes`
// words of each input at once, then a transpose (plain loads and shuffles;
// gathers are slow on many CPUs).
template <std::size_t... J>
VE_BLAKE3_INLINE void load_square(const std::uint8_t* const* in, std::size_t at, Lanes* m,
                                  std::index_sequence<J...> rows) noexcept {
    Lanes r[lanes];
    ((std::memcpy(&r[J], in[J] + at, sizeof(Lanes))), ...);
    transpose<1>(r, rows);
    ((m[J] = r[J]), ...);
}

// Word i of each lane's block at `offset` into m[i].
VE_BLAKE3_INLINE void load_block(const std::uint8_t* const* in, std::size_t offset, Lanes* m) noexcept {
#pragma GCC unroll 4
    for (std::size_t q = 0; q < 16; q += lanes) {
        load_square(in, offset + 4 * q, m + q, std::make_index_sequence<lanes>{});
    }
}

// Lane j's chaining value, word i in h[i], to out[8 * j + i]: the load's
// transpose the other way, rows beyond the eighth left empty.
VE_BLAKE3_INLINE void store_cvs(const Lanes* h, std::uint32_t* out) noexcept {
    // Words of one chaining value that one transposed row holds.
    constexpr std::size_t words = lanes < 8 ? lanes : 8;
#pragma GCC unroll 2
    for (std::size_t q = 0; q < 8; q += words) {
        Lanes r[lanes] = {};
#pragma GCC unroll 8
        for (std::size_t i = 0; i < words; ++i) r[i] = h[q + i];
        transpose<1>(r, std::make_index_sequence<lanes>{});
#pragma GCC unroll 16
        for (std::size_t j = 0; j < lanes; ++j) std::memcpy(out + 8 * j + q, &r[j], words * sizeof(std::uint32_t));
    }
}

// Hashes the `lanes` inputs of `blocks` blocks each at `in`, one per lane: as
// chunks (numbered from `counter` up) or as parents (counter 0, one block).
// `next`, when not 0, is the address of the input of the pass to come, fetched
// into the cache meanwhile: inputs larger than the cache come from memory in
// 16 streams at once, more than the CPU's own prefetcher follows. It is only
// an address (a prefetch never faults), as it may lie past the caller's input.
void hash_lanes(const std::uint8_t* const* in, std::size_t blocks, std::uint64_t counter, bool counter_steps,
                std::uint32_t flags, std::uint32_t first_flag, std::uint32_t last_flag, std::uintptr_t next,
                std::uint32_t* out) noexcept {
    Lanes h[8];
    for (std::size_t i = 0; i < 8; ++i) h[i] = splat(iv[i]);
    Lanes low, high;
    for (std::size_t j = 0; j < lanes; ++j) {
        const std::uint64_t c = counter + (counter_steps ? j : 0);
        low[j] = static_cast<std::uint32_t>(c);
        high[j] = static_cast<std::uint32_t>(c >> 32);
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        if (next != 0) {
            // The next pass has `lanes` lines of 64 bytes for each block of this one.
            for (std::size_t j = 0; j < lanes; ++j) {
                __builtin_prefetch(reinterpret_cast<const void*>(next + (b * lanes + j) * 64));
            }
        }
        // Word i of every input's block b, lane by lane.
        Lanes m[16];
        load_block(in, b * block_size, m);
        const std::uint32_t f = flags | (b == 0 ? first_flag : 0) | (b + 1 == blocks ? last_flag : 0);
        Lanes v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                       splat(iv[0]), splat(iv[1]), splat(iv[2]), splat(iv[3]),
                       low, high, splat(static_cast<std::uint32_t>(block_size)), splat(f)};
        seven_rounds([&](auto r) __attribute__((always_inline)) { lane_round<r>(v, m); });
        for (std::size_t i = 0; i < 8; ++i) h[i] = v[i] ^ v[i + 8];
    }
    store_cvs(h, out);
}

// Hashes `count` inputs lying `stride` bytes apart from `first` as hash_lanes
// does, any number of them: full passes, then the rest beside lanes that
// repeat the first of them, their output dropped (a pass costs less than two
// inputs one at a time), or a last single input alone.
void hash_inputs(const std::uint8_t* first, std::size_t stride, std::size_t count, std::size_t blocks,
                 std::uint64_t counter, bool counter_steps, std::uint32_t flags, std::uint32_t first_flag,
                 std::uint32_t last_flag, std::uint32_t* out) noexcept {
    // Chunks are numbered; parents all have the counter 0.
    const auto counter_at = [&](std::size_t i) { return counter_steps ? counter + i : counter; };
    // Only chunks are worth fetching ahead: parents' children were just written.
    const bool fetch_ahead = blocks == blocks_per_chunk;
    const std::uint8_t* in[lanes];
    std::size_t done = 0;
    for (; count - done >= lanes; done += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) in[j] = first + (done + j) * stride;
        // The input that follows this call's is most often the next call's.
        const std::uintptr_t next =
            fetch_ahead ? reinterpret_cast<std::uintptr_t>(first) + (done + lanes) * stride : 0;
        hash_lanes(in, blocks, counter_at(done), counter_steps, flags, first_flag, last_flag, next, out + 8 * done);
    }
    const std::size_t rest = count - done;
    const std::uint64_t rest_counter = counter_at(done);
    if (rest >= 2) {
        for (std::size_t j = 0; j < lanes; ++j) in[j] = first + (done + (j < rest ? j : 0)) * stride;
        std::uint32_t cvs[8 * lanes];
        hash_lanes(in, blocks, rest_counter, counter_steps, flags, first_flag, last_flag, 0, cvs);
        std::memcpy(out + 8 * done, cvs, rest * 8 * sizeof(std::uint32_t));
    } else if (rest == 1) {
        // The output may overwrite the input (parents merge in place), so it waits until that is read.
        std::uint32_t cv[8];
        std::memcpy(cv, iv, sizeof iv);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint32_t f = flags | (b == 0 ? first_flag : 0) | (b + 1 == blocks ? last_flag : 0);
            portable_compress(cv, first + done * stride + b * block_size, rest_counter, block_size, f);
        }
        std::memcpy(out + 8 * done, cv, sizeof cv);
    }
}

void chunks_wide(const std::uint8_t* data, std::size_t count, std::uint64_t counter, std::uint32_t* cvs) noexcept {
    hash_inputs(data, chunk_size, count, blocks_per_chunk, counter, true, 0, chunk_start, chunk_end, cvs);
}

void parents_wide(const std::uint32_t* children, std::size_t count, std::uint32_t* cvs) noexcept {
    hash_inputs(reinterpret_cast<const std::uint8_t*>(children), block_size, count, 1, 0, false, parent_node, 0, 0,
                cvs);
}

}  // namespace
}  // namespace ve_core::blake3_detail

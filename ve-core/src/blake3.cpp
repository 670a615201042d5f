#include "ve_core/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ve_core {
namespace {

constexpr std::size_t block_size = 64;
constexpr std::size_t chunk_size = 1024;
constexpr std::size_t blocks_per_chunk = chunk_size / block_size;

constexpr std::uint32_t chunk_start = 1u << 0;
constexpr std::uint32_t chunk_end = 1u << 1;
constexpr std::uint32_t parent_node = 1u << 2;
constexpr std::uint32_t root_node = 1u << 3;

constexpr std::uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Which message word each of the seven rounds reads at each position: the
// first round reads them in order, every later one applies the fixed
// permutation to the round before.
constexpr auto schedule = [] {
    constexpr std::uint8_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> s{};
    for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
    for (std::size_t r = 1; r < 7; ++r) {
        for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][permutation[i]];
    }
    return s;
}();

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
inline void compress(Words& cv, const std::uint32_t* m, std::uint64_t counter, std::uint32_t length,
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
    round<0>(v, m);
    round<1>(v, m);
    round<2>(v, m);
    round<3>(v, m);
    round<4>(v, m);
    round<5>(v, m);
    round<6>(v, m);
    for (std::size_t i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

inline void compress_bytes(Words& cv, const std::uint8_t* block, std::uint64_t counter, std::uint32_t length,
                           std::uint32_t flags) noexcept {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
    compress(cv, m, counter, length, flags);
}

Words parent_cv(const Words& left, const Words& right, std::uint32_t flags) noexcept {
    std::uint32_t m[16];
    std::copy(left.begin(), left.end(), m);
    std::copy(right.begin(), right.end(), m + 8);
    Words cv;
    std::copy(std::begin(iv), std::end(iv), cv.begin());
    compress(cv, m, 0, block_size, parent_node | flags);
    return cv;
}

Words initial_cv() noexcept {
    Words cv;
    std::copy(std::begin(iv), std::end(iv), cv.begin());
    return cv;
}

}  // namespace

Blake3::Blake3() noexcept : chunk_cv_(initial_cv()) {}

void Blake3::push_chunk(const Words& cv) noexcept {
    // Each completed pair of equal subtrees merges into their parent; the
    // count's trailing zero bits say how many merges this chunk completes.
    Words merged = cv;
    std::uint64_t total = ++chunks_done_;
    while ((total & 1) == 0) {
        merged = parent_cv(stack_[--stack_size_], merged, 0);
        total >>= 1;
    }
    stack_[stack_size_++] = merged;
}

std::size_t Blake3::take_whole_chunks(const std::uint8_t* data, std::size_t size) noexcept {
    std::size_t whole = (size - 1) / chunk_size;
    for (std::size_t c = 0; c < whole; ++c) {
        Words cv = initial_cv();
        const std::uint8_t* chunk = data + c * chunk_size;
        for (std::size_t b = 0; b < blocks_per_chunk; ++b) {
            std::uint32_t flags = (b == 0 ? chunk_start : 0) | (b + 1 == blocks_per_chunk ? chunk_end : 0);
            compress_bytes(cv, chunk + b * block_size, chunks_done_, block_size, flags);
        }
        push_chunk(cv);
    }
    return whole * chunk_size;
}

void Blake3::update(std::string_view bytes) noexcept {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void Blake3::update(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        // A block or chunk is finished only once more input shows it is not the
        // last: the last one carries the end and root flags.
        if (block_len_ == block_size) {
            std::uint32_t flags = blocks_compressed_ == 0 ? chunk_start : 0;
            if (blocks_compressed_ + 1 == blocks_per_chunk) {
                compress_bytes(chunk_cv_, block_.data(), chunks_done_, block_size, flags | chunk_end);
                push_chunk(chunk_cv_);
                chunk_cv_ = initial_cv();
                blocks_compressed_ = 0;
            } else {
                compress_bytes(chunk_cv_, block_.data(), chunks_done_, block_size, flags);
                ++blocks_compressed_;
            }
            block_len_ = 0;
        }
        if (block_len_ == 0 && blocks_compressed_ == 0 && size > chunk_size) {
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

Blake3Digest Blake3::finalize() const noexcept {
    std::array<std::uint8_t, block_size> last{};
    std::memcpy(last.data(), block_.data(), block_len_);
    std::uint32_t flags = (blocks_compressed_ == 0 ? chunk_start : 0) | chunk_end;

    Words out = chunk_cv_;
    if (stack_size_ == 0) {
        compress_bytes(out, last.data(), chunks_done_, static_cast<std::uint32_t>(block_len_), flags | root_node);
    } else {
        compress_bytes(out, last.data(), chunks_done_, static_cast<std::uint32_t>(block_len_), flags);
        for (std::size_t i = stack_size_; i-- > 0;) out = parent_cv(stack_[i], out, i == 0 ? root_node : 0);
    }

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

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ve_core/blake3.hpp"
#include "ve_core/detail/blake3_paths.hpp"
#include "ve_core/runtime.hpp"

namespace ve_core {
namespace {

std::string hex(const Blake3Digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The published vectors' input: byte i is i mod 251.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    return v;
}

Blake3Digest in_pieces(const std::vector<std::uint8_t>& input, std::size_t piece) {
    Blake3 h;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        h.update(std::span(input).subspan(at, std::min(piece, input.size() - at)));
    }
    return h.finalize();
}

struct Vector {
    std::size_t length;
    const char* digest;
};

constexpr Vector vectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST(Blake3, PublishedVectorsInOneShotAndInPieces) {
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.length);
        auto input = pattern(v.length);
        EXPECT_EQ(hex(blake3(input)), v.digest);
        for (std::size_t piece : {1, 63, 64, 1000}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(hex(in_pieces(input, piece)), v.digest);
        }
    }
}

TEST(Blake3, ShortText) {
    EXPECT_EQ(hex(blake3(std::string_view("abc"))), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    Blake3 h;
    h.update(std::string_view("a"));
    h.update(std::string_view(""));
    h.update(std::string_view("bc"));
    EXPECT_EQ(hex(h.finalize()), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// Lengths around every block, chunk and tree boundary: any way of cutting
// the input gives the digest of the whole.
TEST(Blake3, PiecesNeverChangeTheDigestAtBoundaries) {
    std::vector<std::size_t> lengths;
    for (std::size_t base : {64, 1024, 2048, 3072, 4096, 8192, 16384}) {
        for (std::size_t d : {base - 1, base, base + 1}) lengths.push_back(d);
    }
    lengths.push_back(5 * 1024 + 17);
    for (std::size_t n : lengths) {
        auto input = pattern(n);
        auto whole = blake3(input);
        for (std::size_t piece : {1, 7, 64, 65, 1023, 1024, 1025, 4096}) {
            ASSERT_EQ(in_pieces(input, piece), whole) << "length " << n << " piece " << piece;
        }
    }
}

TEST(Blake3, FinalizeLeavesTheHasherOpenForMoreInput) {
    auto input = pattern(3000);
    Blake3 h;
    h.update(std::span(input).first(1500));
    EXPECT_EQ(h.finalize(), blake3(std::span(input).first(1500)));
    h.update(std::span(input).subspan(1500));
    EXPECT_EQ(h.finalize(), blake3(input));
}

TEST(Blake3, OneChangedByteChangesTheDigest) {
    auto input = pattern(2049);
    auto before = blake3(input);
    input[2048] ^= 1;
    EXPECT_NE(blake3(input), before);
}


// Every instruction set the hasher can run on, forced in turn: each gives the
// published digests and the portable code's digests at lengths around every
// block, chunk, batch and tree boundary, in one shot and cut at random places.
class Blake3Paths : public ::testing::Test {
protected:
    void TearDown() override { detail::blake3_force_path(std::nullopt); }
};

Blake3Digest in_random_pieces(const std::vector<std::uint8_t>& input, std::mt19937& rng) {
    Blake3 h;
    std::size_t at = 0;
    while (at < input.size()) {
        // Mostly small pieces, now and then one holding many whole chunks.
        const std::size_t most = rng() % 4 == 0 ? 200000 : 3000;
        const std::size_t n = std::min<std::size_t>(rng() % (most + 1), input.size() - at);
        h.update(std::span(input).subspan(at, n));
        at += n;
    }
    return h.finalize();
}

TEST_F(Blake3Paths, EveryPathTheCpuHasGivesTheSameDigests) {
    std::vector<std::size_t> lengths = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097,
                                        5120, 5121, 6144, 6145, 7168, 7169, 8192, 8193, 16384, 31744, 102400};
    // Whole passes of the wide code and what is left beside them.
    for (std::size_t chunks : {15, 16, 17, 31, 33, 63, 64, 65, 127, 128, 129, 200, 1000}) {
        lengths.push_back(chunks * 1024);
        lengths.push_back(chunks * 1024 + 1);
    }
    lengths.push_back(3 * 1024 * 1024 + 777);

    ASSERT_TRUE(detail::blake3_force_path(detail::Blake3Path::Portable));
    std::vector<Blake3Digest> oracle;
    for (std::size_t n : lengths) oracle.push_back(blake3(pattern(n)));

    std::string ran;
    std::string skipped;
    for (const detail::Blake3Path path : detail::blake3_paths) {
        const std::string name(detail::blake3_path_name(path));
        if (!detail::blake3_force_path(path)) {
            skipped += (skipped.empty() ? "" : ", ") + name;
            continue;
        }
        ran += (ran.empty() ? "" : ", ") + name;
        SCOPED_TRACE(name);
        EXPECT_EQ(detail::blake3_current_path(), path);
        for (const auto& v : vectors) {
            const auto input = pattern(v.length);
            EXPECT_EQ(hex(blake3(input)), v.digest) << v.length;
            EXPECT_EQ(hex(in_pieces(input, 64 * 1024)), v.digest) << v.length;
        }
        EXPECT_EQ(hex(blake3(std::string_view("abc"))), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const auto input = pattern(lengths[i]);
            ASSERT_EQ(blake3(input), oracle[i]) << "length " << lengths[i];
            ASSERT_EQ(in_random_pieces(input, rng), oracle[i]) << "length " << lengths[i] << " in random pieces";
        }
    }
    std::printf("BLAKE3 paths run: %s; lacked by this CPU and skipped: %s\n", ran.c_str(),
                skipped.empty() ? "none" : skipped.c_str());
    detail::blake3_force_path(std::nullopt);
    EXPECT_TRUE(detail::blake3_path_available(detail::blake3_current_path()));
}

TEST_F(Blake3Paths, APathTheCpuLacksIsRefusedAndChangesNothing) {
    ASSERT_TRUE(detail::blake3_force_path(detail::Blake3Path::Portable));
    for (const detail::Blake3Path path : detail::blake3_paths) {
        if (detail::blake3_path_available(path)) continue;
        EXPECT_FALSE(detail::blake3_force_path(path));
        EXPECT_EQ(detail::blake3_current_path(), detail::Blake3Path::Portable);
    }
}

// The parallel path must give exactly what update() gives, whatever the hasher
// already holds (nothing, part of a block, a held full block, whole chunks that
// leave the next subtree unaligned) and wherever the input ends; just below the
// threshold it is update() itself.
TEST(Blake3Parallel, SameDigestAsUpdateWhateverCameBefore) {
    runtime::Runtime rt(1, 3);
    const std::size_t t = Blake3::parallel_threshold;
    const auto input = pattern(t + 3 * 1024 * 1024 + 5000);
    for (std::size_t before : {0, 1, 64, 1000, 1024, 1025, 3 * 1024, 5000}) {
        for (std::size_t size : {t - 1, t, t + 1, t + 1024, t + 2 * 1024 * 1024 + 513}) {
            SCOPED_TRACE(testing::Message() << "before " << before << ", parallel " << size);
            const auto head = std::span(input).first(before);
            const auto body = std::span(input).subspan(before, size);
            const auto tail = std::span(input).subspan(before + size, 777);
            Blake3 serial;
            serial.update(head);
            serial.update(body);
            serial.update(tail);
            Blake3 parallel;
            parallel.update(head);
            parallel.update_parallel(body, rt);
            EXPECT_EQ(parallel.finalize(), blake3(std::span(input).first(before + size)));
            parallel.update(tail);
            EXPECT_EQ(parallel.finalize(), serial.finalize());
        }
    }
}

// Called from the only blocking thread of a runtime, the hasher cannot wait for
// helpers that will never start: it does the work itself.
TEST(Blake3Parallel, FromTheRuntimesOwnBlockingThread) {
    runtime::Runtime rt(1, 1);
    const auto input = pattern(Blake3::parallel_threshold + 4321);
    auto digest = rt.block_on(runtime::run_blocking(rt, [&] {
        Blake3 h;
        h.update_parallel(input, rt);
        return h.finalize();
    }));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, blake3(input));

    Blake3 on_engine_runtime;
    on_engine_runtime.update_parallel(input);
    EXPECT_EQ(on_engine_runtime.finalize(), blake3(input));
}

}  // namespace
}  // namespace ve_core

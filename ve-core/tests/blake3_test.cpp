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

// Digests of the published vectors' input pattern at every length around a
// block, chunk and tree boundary up to 100 chunks. The lengths 0, 1, 64, 1023,
// 1024, 1025, 2048 and 102400 are the published digests; the others were taken
// from the portable code, which agrees with all of those.
constexpr Vector vectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {2, "7b7015bb92cf0b318037702a6cdd81dee41224f734684c2c122cd6359cb1ee63"},
    {3, "e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f"},
    {4, "f30f5ab28fe047904037f77b6da4fea1e27241c5d132638d8bedce9d40494f32"},
    {5, "b40b44dfd97e7a84a996a91af8b85188c66c126940ba7aad2e7ae6b385402aa2"},
    {6, "06c4e8ffb6872fad96f9aaca5eee1553eb62aed0ad7198cef42e87f6a616c844"},
    {7, "3f8770f387faad08faa9d8414e9f449ac68e6ff0417f673f602a646a891419fe"},
    {8, "2351207d04fc16ade43ccab08600939c7c1fa70a5c0aaca76063d04c3228eaeb"},
    {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
    {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
    {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
    {127, "d81293fda863f008c09e92fc382a81f5a0b4a1251cba1634016a0f86a6bd640d"},
    {128, "f17e570564b26578c33bb7f44643f539624b05df1a76c81f30acd548c44b45ef"},
    {129, "683aaae9f3c5ba37eaaf072aed0f9e30bac0865137bae68b1fde4ca2aebdcb12"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
    {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
    {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
    {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
    {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
    {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
    {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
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
        std::mt19937 vector_rng(11);
        for (const auto& v : vectors) {
            const auto input = pattern(v.length);
            EXPECT_EQ(hex(blake3(input)), v.digest) << v.length;
            // Pieces of whole chunks go to the wide code whole, the input's
            // last chunk included; odd pieces leave chunks split across calls.
            for (std::size_t piece : {1, 65, 1024, 2048, 3 * 1024, 16 * 1024, 64 * 1024}) {
                EXPECT_EQ(hex(in_pieces(input, piece)), v.digest) << v.length << " in pieces of " << piece;
            }
            EXPECT_EQ(hex(in_random_pieces(input, vector_rng)), v.digest) << v.length << " in random pieces";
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

// A digest taken where the input so far ends on a chunk or subtree boundary
// (the last subtree already hashed, not yet merged) leaves the hasher able to
// go on, on every path the CPU has.
TEST_F(Blake3Paths, DigestsAtChunkBoundariesThenMoreInput) {
    const auto input = pattern(200 * 1024 + 5);
    for (const detail::Blake3Path path : detail::blake3_paths) {
        if (!detail::blake3_force_path(path)) continue;
        SCOPED_TRACE(detail::blake3_path_name(path));
        for (std::size_t cut : {1024, 2048, 3 * 1024, 16 * 1024, 17 * 1024, 64 * 1024, 128 * 1024}) {
            SCOPED_TRACE(cut);
            Blake3 h;
            h.update(std::span(input).first(cut));
            EXPECT_EQ(h.finalize(), blake3(std::span(input).first(cut)));
            EXPECT_EQ(h.finalize(), blake3(std::span(input).first(cut)));
            h.update(std::span(input).subspan(cut, 1024));
            EXPECT_EQ(h.finalize(), blake3(std::span(input).first(cut + 1024)));
            h.update(std::span(input).subspan(cut + 1024));
            EXPECT_EQ(h.finalize(), blake3(input));
        }
    }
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
            SCOPED_TRACE(::testing::Message() << "before " << before << ", parallel " << size);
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

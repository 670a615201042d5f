#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ve_core/blake3.hpp"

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

}  // namespace
}  // namespace ve_core

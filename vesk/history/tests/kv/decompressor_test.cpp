#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vesk/history/kv/compress.hpp"

namespace vesk {
namespace {

// What the LZ4 library alone makes of a frame under the same rules as `decompress`:
// the whole frame, nothing after it, no more than `cap` bytes out.
std::optional<ByteVec> library_decode(const ByteVec& frame, std::size_t cap) {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return std::nullopt;
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(raw, &LZ4F_freeDecompressionContext);
    ByteVec out(cap + (64u << 10));
    std::size_t in_pos = 0;
    std::size_t total = 0;
    while (true) {
        std::size_t dst_size = out.size() - total;
        std::size_t src_size = frame.size() - in_pos;
        const std::size_t hint = LZ4F_decompress(ctx.get(), out.data() + total, &dst_size, frame.data() + in_pos, &src_size, nullptr);
        if (LZ4F_isError(hint)) return std::nullopt;
        in_pos += src_size;
        total += dst_size;
        if (total > cap) return std::nullopt;
        if (hint == 0) break;
        if (src_size == 0 && dst_size == 0) return std::nullopt;
    }
    if (in_pos != frame.size()) return std::nullopt;
    out.resize(total);
    return out;
}

ByteVec periodic(std::size_t len, std::size_t period, std::uint32_t seed) {
    std::mt19937 rng(seed);
    ByteVec unit(period);
    for (auto& b : unit) b = static_cast<std::uint8_t>(rng());
    ByteVec out(len);
    for (std::size_t i = 0; i < len; ++i) {
        out[i] = unit[i % period];
        // An occasional changed byte keeps matches short and literals between them.
        if (rng() % 11 == 0) out[i] = static_cast<std::uint8_t>(rng());
    }
    return out;
}

ByteVec random_bytes(std::size_t len, std::uint32_t seed) {
    std::mt19937 rng(seed);
    ByteVec out(len);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Counters written as growing little-endian numbers: runs of short, near matches, as
// the ids and clocks of saved containers give.
ByteVec counters(std::size_t len) {
    ByteVec out;
    for (std::uint32_t i = 70000; out.size() < len; ++i) {
        out.push_back(static_cast<std::uint8_t>(i));
        out.push_back(static_cast<std::uint8_t>(i >> 8));
        out.push_back(static_cast<std::uint8_t>(i >> 16));
        out.push_back(1);
        out.push_back(0);
    }
    out.resize(len);
    return out;
}

struct Payload {
    std::string name;
    ByteVec bytes;
};

std::vector<Payload> payloads() {
    return {
        {"empty", {}},
        {"one byte", {7}},
        {"fifteen bytes", random_bytes(15, 1)},
        {"period 1", ByteVec(4000, 0x2A)},
        {"period 3", periodic(4096, 3, 2)},
        {"period 5", periodic(4096, 5, 3)},
        {"period 7", periodic(4096, 7, 4)},
        {"period 13", periodic(4096, 13, 5)},
        {"period 40", periodic(4096, 40, 6)},
        {"counters", counters(4096)},
        {"random", random_bytes(4096, 7)},
        {"long literal then runs", [] {
             ByteVec b = random_bytes(300, 8);
             ByteVec tail(3000, 0);
             b.insert(b.end(), tail.begin(), tail.end());
             return b;
         }()},
        {"almost 64 KiB", periodic((64u << 10) - 3, 5, 9)},
        {"past 64 KiB", periodic((64u << 10) + 5000, 5, 10)},
    };
}

TEST(Decompressor, RoundTripsEveryShapeAndLevel) {
    Decompressor reused;
    for (const auto& p : payloads()) {
        for (auto [level, favor] : {std::pair{kFastCompressionLevel, false}, std::pair{document_compression_level(), false},
                                    std::pair{kDecodeSpeedCompressionLevel, true}}) {
            ByteVec frame;
            compress(frame, p.bytes, CompressionType::LZ4, level, favor);
            ByteVec out = {9, 9};  // appended to, never replaced
            ASSERT_TRUE(reused.decompress(out, frame, CompressionType::LZ4, kNormalBlockCap).has_value()) << p.name << " " << level;
            EXPECT_EQ(ByteVec(out.begin() + 2, out.end()), p.bytes) << p.name << " " << level;
            ByteVec once;
            ASSERT_TRUE(decompress(once, frame, CompressionType::LZ4, kNormalBlockCap).has_value()) << p.name;
            EXPECT_EQ(once, p.bytes) << p.name << " " << level;
        }
    }
}

// The library's own answer for one stored Zstandard block, read in one go into one
// buffer: one whole frame, nothing after it, a window of at most 8 MiB, at most `cap`
// bytes out, and no other size than the frame declares (the streaming decoder lets an
// empty last block end a frame short of its declared size; the reader refuses it).
std::optional<ByteVec> zstd_library_decode(const ByteVec& frame, std::size_t cap) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, 23);
    ByteVec out(cap + 1);
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    const std::size_t left = ZSTD_decompressStream(d.get(), &ob, &in);
    if (ZSTD_isError(left) || left != 0 || in.pos != in.size || ob.pos > cap) return std::nullopt;
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ob.pos) return std::nullopt;
    out.resize(ob.pos);
    return out;
}

TEST(Decompressor, ZstdFramesRoundTripEveryShapeAndLevel) {
    Decompressor reused;
    for (const auto& p : payloads()) {
        for (int level : {kFastCompressionLevel, document_compression_level(), kDecodeSpeedCompressionLevel}) {
            ByteVec frame;
            compress(frame, p.bytes, CompressionType::Zstd, level);
            ByteVec out = {9, 9};  // appended to, never replaced
            ASSERT_TRUE(reused.decompress(out, frame, CompressionType::Zstd, kNormalBlockCap).has_value()) << p.name;
            EXPECT_EQ(ByteVec(out.begin() + 2, out.end()), p.bytes) << p.name << " " << level;
            // The same frame read as LZ4 is refused, and the reader stays usable.
            ByteVec wrong;
            EXPECT_FALSE(reused.decompress(wrong, frame, CompressionType::LZ4, kNormalBlockCap).has_value()) << p.name;
        }
    }
}

// Every damaged frame of either kind gets the library's answer: refused when it refuses,
// else the same bytes; and a refusal leaves the decompressor fit for the next frame.
TEST(Decompressor, DamagedFramesGetTheLibrarysAnswer) {
    struct Kind {
        CompressionType type;
        std::optional<ByteVec> (*library)(const ByteVec&, std::size_t);
    };
    for (const Kind& kind : {Kind{CompressionType::LZ4, library_decode}, Kind{CompressionType::Zstd, zstd_library_decode}}) {
        SCOPED_TRACE(to_string(kind.type));
        Decompressor reused;
        const ByteVec good_payload = counters(2000);
        ByteVec good;
        compress(good, good_payload, kind.type, document_compression_level());
        for (const auto& p : payloads()) {
            if (p.bytes.size() > 5000) continue;
            ByteVec frame;
            compress(frame, p.bytes, kind.type, document_compression_level());
            std::vector<ByteVec> damaged;
            for (std::size_t cut = 0; cut < frame.size(); ++cut) damaged.emplace_back(frame.begin(), frame.begin() + cut);
            for (std::size_t at = 0; at < frame.size(); ++at) {
                for (std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
                    ByteVec d = frame;
                    d[at] ^= flip;
                    damaged.push_back(std::move(d));
                }
            }
            ByteVec trailing = frame;
            trailing.push_back(0);
            damaged.push_back(trailing);
            ByteVec twice = frame;
            twice.insert(twice.end(), frame.begin(), frame.end());
            damaged.push_back(twice);
            for (const auto& d : damaged) {
                for (std::size_t cap : {kNormalBlockCap, p.bytes.size() > 0 ? p.bytes.size() - 1 : std::size_t{0}}) {
                    const auto expected = kind.library(d, cap);
                    ByteVec out;
                    auto got = reused.decompress(out, d, kind.type, cap);
                    ASSERT_EQ(got.has_value(), expected.has_value())
                        << p.name << " damaged frame of " << d.size() << " bytes, cap " << cap;
                    if (got.has_value()) {
                        ASSERT_EQ(out, *expected) << p.name;
                    } else {
                        EXPECT_EQ(got.error(), VeskError::decode_error("Invalid bytes"));
                    }
                }
                ByteVec after;
                ASSERT_TRUE(reused.decompress(after, good, kind.type, kNormalBlockCap).has_value());
                ASSERT_EQ(after, good_payload);
            }
        }
    }
}

// Hand-made blocks at the edges the library treats specially: each gets its answer.
TEST(Decompressor, HandMadeBlocksAtTheEdges) {
    auto frame_of = [](const ByteVec& block) {
        ByteVec f = {0x04, 0x22, 0x4D, 0x18, 0x60, 0x40, 0x82};
        const auto n = static_cast<std::uint32_t>(block.size());
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        f.insert(f.end(), block.begin(), block.end());
        for (int i = 0; i < 4; ++i) f.push_back(0);
        return f;
    };
    ByteVec lits20(20, 'a');
    struct Case {
        std::string name;
        ByteVec block;
    };
    std::vector<Case> cases;
    // Literals only, of lengths around the extension thresholds.
    for (std::size_t n : {0, 1, 14, 15, 16, 29, 30, 270}) {
        ByteVec b;
        if (n < 15) {
            b.push_back(static_cast<std::uint8_t>(n << 4));
        } else {
            b.push_back(0xF0);
            std::size_t rest = n - 15;
            while (rest >= 255) {
                b.push_back(255);
                rest -= 255;
            }
            b.push_back(static_cast<std::uint8_t>(rest));
        }
        for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>('a' + i % 26));
        cases.push_back({"literals " + std::to_string(n), b});
    }
    // A match, then closing literals of several lengths, with offsets in and out of range.
    for (std::size_t closing : {0, 1, 4, 5, 6, 12}) {
        for (std::uint16_t offset : {0, 1, 5, 8, 20, 21}) {
            ByteVec b = {0x40, 'w', 'x', 'y', 'z'};  // four literals, shortest match
            b.push_back(static_cast<std::uint8_t>(offset));
            b.push_back(static_cast<std::uint8_t>(offset >> 8));
            b.push_back(static_cast<std::uint8_t>(closing << 4));
            b.insert(b.end(), lits20.begin(), lits20.begin() + static_cast<std::ptrdiff_t>(closing));
            cases.push_back({"match offset " + std::to_string(offset) + " closing " + std::to_string(closing), b});
        }
    }
    // A block ending right after a match, and one whose long match runs to the end.
    cases.push_back({"ends with a match", ByteVec{0x50, 'a', 'b', 'c', 'd', 'e', 0x01, 0x00}});
    cases.push_back({"long match length at the end", ByteVec{0x5F, 'a', 'b', 'c', 'd', 'e', 0x01, 0x00, 0xFF, 0xFF, 0x10, 0x50, 'v', 'w', 'x', 'y', 'z'}});
    cases.push_back({"long match length", ByteVec{0x5F, 'a', 'b', 'c', 'd', 'e', 0x01, 0x00, 0x20, 0x90, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}});
    Decompressor reused;
    for (const auto& c : cases) {
        const ByteVec frame = frame_of(c.block);
        const auto expected = library_decode(frame, kNormalBlockCap);
        ByteVec out;
        auto got = reused.decompress(out, frame, CompressionType::LZ4, kNormalBlockCap);
        ASSERT_EQ(got.has_value(), expected.has_value()) << c.name;
        if (got.has_value()) {
            EXPECT_EQ(out, *expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace vesk

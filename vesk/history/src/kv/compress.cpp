#include "vesk/history/kv/compress.hpp"

#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

std::string to_string(CompressionType t) {
    switch (t) {
        case CompressionType::LZ4: return "LZ4";
        case CompressionType::Zstd: return "Zstd";
        case CompressionType::None: break;
    }
    return "None";
}

int document_compression_level() noexcept { return 9; }

void compress(ByteVec& out, ByteSpan payload, CompressionType type, int level, bool favor_decode_speed) {
    if (type == CompressionType::None) {
        out.insert(out.end(), payload.begin(), payload.end());
        return;
    }
    if (type == CompressionType::Zstd) {
        const std::size_t bound = ZSTD_compressBound(payload.size());
        const std::size_t start = out.size();
        out.resize(start + bound);
        const std::size_t written =
            ZSTD_compress(out.data() + start, bound, payload.data(), payload.size(), std::max(level, 1));
        VESK_CHECK(!ZSTD_isError(written), "Zstandard frame compression failed");
        out.resize(start + written);
        return;
    }
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
    prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
    prefs.frameInfo.contentSize = 0;
    prefs.frameInfo.frameType = LZ4F_frame;
    prefs.frameInfo.blockSizeID = payload.size() <= (64u << 10)    ? LZ4F_max64KB
                                  : payload.size() <= (256u << 10) ? LZ4F_max256KB
                                                                   : LZ4F_max4MB;
    prefs.compressionLevel = level;
    prefs.favorDecSpeed = favor_decode_speed ? 1u : 0u;
    std::size_t bound = LZ4F_compressFrameBound(payload.size(), &prefs);
    std::size_t start = out.size();
    out.resize(start + bound);
    std::size_t written = LZ4F_compressFrame(out.data() + start, bound, payload.data(), payload.size(), &prefs);
    VESK_CHECK(!LZ4F_isError(written), "LZ4 frame compression failed");
    out.resize(start + written);
}

struct Decompressor::Context {
    struct FreeDctx {
        void operator()(LZ4F_dctx* d) const noexcept { LZ4F_freeDecompressionContext(d); }
    };
    struct FreeZstd {
        void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
    };
    std::unique_ptr<LZ4F_dctx, FreeDctx> dctx;
    std::unique_ptr<ZSTD_DCtx, FreeZstd> zstd;
    std::unique_ptr<std::uint8_t[]> head;
    std::size_t head_cap = 0;
};

Decompressor::Decompressor() noexcept = default;
Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;

Result<bool> decompress(ByteVec& out, ByteSpan stored, CompressionType type, std::size_t cap) {
    Decompressor d;
    return d.decompress(out, stored, type, cap);
}

namespace {

// A frame may not make the reader hold a window larger than any level of the writer
// asks for (8 MiB).
constexpr int kZstdWindowLogMax = 23;

// Whether a frame's window, as its header gives it, is within what the reader holds:
// a frame of one segment has none beyond its content. (The window descriptor is the
// byte after the magic number and the frame header descriptor.)
bool window_fits(ByteSpan frame) noexcept {
    constexpr std::size_t kDescriptorAt = 4;
    if (frame.size() < kDescriptorAt + 2) return true;  // a skippable frame, or the decoder refuses it
    const std::uint8_t descriptor = frame[kDescriptorAt];
    if ((descriptor & 0x20) != 0) return true;  // single segment
    const std::uint8_t window = frame[kDescriptorAt + 1];
    const int log = 10 + (window >> 3);
    return log < kZstdWindowLogMax || (log == kZstdWindowLogMax && (window & 7) == 0);
}

// One whole Zstandard frame, nothing after it, at most `cap` bytes out. A frame that
// gives its size, within the cap and no larger than a normal block, is decoded in one
// call straight into `out`; any other goes through the streaming decoder into 64 KiB
// chunks as output really arrives, so a frame claiming more than it holds is refused
// holding no more than about the cap.
bool decompress_zstd(ZSTD_DCtx* d, ByteVec& out, ByteSpan stored, std::size_t cap) {
    const unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) return false;
    const std::size_t frame_len = ZSTD_findFrameCompressedSize(stored.data(), stored.size());
    if (ZSTD_isError(frame_len) || frame_len != stored.size()) return false;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > cap) return false;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared <= kNormalBlockCap && window_fits(stored)) {
        const std::size_t want = static_cast<std::size_t>(declared);
        const std::size_t start = out.size();
        out.resize(start + want);
        const std::size_t got = ZSTD_decompressDCtx(d, out.data() + start, want, stored.data(), stored.size());
        if (ZSTD_isError(got) || got != want) {
            out.resize(start);
            return false;
        }
        return true;
    }
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    constexpr std::size_t kStep = 64u << 10;
    std::vector<ByteVec> chunks;
    std::size_t total = 0;
    ZSTD_inBuffer in{stored.data(), stored.size(), 0};
    while (true) {
        chunks.emplace_back(std::min(kStep, cap + 1 - total));
        ZSTD_outBuffer ob{chunks.back().data(), chunks.back().size(), 0};
        const std::size_t left = ZSTD_decompressStream(d, &ob, &in);
        if (ZSTD_isError(left)) return false;
        chunks.back().resize(ob.pos);
        total += ob.pos;
        if (total > cap) return false;
        if (left == 0) break;
        if (ob.pos == 0 && in.pos == in.size) return false;  // cut short
    }
    if (in.pos != in.size) return false;  // bytes after the frame
    out.reserve(out.size() + total);
    for (const ByteVec& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
    return true;
}

}  // namespace

Result<bool> Decompressor::decompress(ByteVec& out, ByteSpan stored, CompressionType type, std::size_t cap) {
    auto invalid = [] { return fail(VeskError::decode_error("Invalid bytes")); };
    if (type == CompressionType::None) {
        if (stored.size() > cap) return invalid();
        out.insert(out.end(), stored.begin(), stored.end());
        return true;
    }
    if (ctx_ == nullptr) ctx_ = std::make_unique<Context>();
    Context& c = *ctx_;
    if (type == CompressionType::Zstd) {
        if (c.zstd == nullptr) {
            c.zstd.reset(ZSTD_createDCtx());
            if (c.zstd == nullptr) return invalid();
            ZSTD_DCtx_setParameter(c.zstd.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax);
        }
        if (!decompress_zstd(c.zstd.get(), out, stored, cap)) return invalid();
        return true;
    }
    if (c.dctx == nullptr) {
        LZ4F_dctx* raw = nullptr;
        if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return invalid();
        c.dctx.reset(raw);
    } else {
        // A frame that failed half way leaves the context mid-frame.
        LZ4F_resetDecompressionContext(c.dctx.get());
    }
    // Output goes first into a buffer sized from the stored length (LZ4 rarely expands
    // more than 8 times), then into 64 KiB chunks joined at the end, so a frame claiming
    // more than the cap is refused holding no more than about the cap. The first
    // buffer is left uninitialised: it is sized for the worst case, and zeroing it
    // cost more than the decompression of a typical block. At 64 KiB or more it takes
    // a whole frame block, which the frame decoder then writes in place rather than
    // through its own buffer and a second copy.
    constexpr std::size_t kChunk = 64u << 10;
    constexpr std::size_t kKeptHead = 1u << 20;  // larger first buffers are not kept between calls
    const std::size_t first = std::min(cap + 1, std::max<std::size_t>(8 * stored.size(), kChunk));
    std::unique_ptr<std::uint8_t[]> own_head;
    std::uint8_t* head = nullptr;
    if (first <= kKeptHead) {
        if (c.head_cap < first) {
            c.head.reset(new std::uint8_t[first]);
            c.head_cap = first;
        }
        head = c.head.get();
    } else {
        own_head.reset(new std::uint8_t[first]);
        head = own_head.get();
    }
    std::size_t head_len = 0;
    std::vector<ByteVec> spill;
    std::size_t total = 0;
    std::size_t in_pos = 0;
    std::size_t hint = 1;
    while (true) {
        std::uint8_t* dst;
        std::size_t dst_size;
        if (spill.empty() && total < first) {
            dst = head + head_len;
            dst_size = first - head_len;
        } else {
            spill.emplace_back(kChunk);
            dst = spill.back().data();
            dst_size = kChunk;
        }
        std::size_t src_size = stored.size() - in_pos;
        hint = LZ4F_decompress(c.dctx.get(), dst, &dst_size, stored.data() + in_pos, &src_size, nullptr);
        if (LZ4F_isError(hint)) return invalid();
        if (spill.empty()) {
            head_len += dst_size;
        } else {
            spill.back().resize(dst_size);
        }
        in_pos += src_size;
        total += dst_size;
        if (total > cap) return invalid();
        if (hint == 0) break;
        if (src_size == 0 && dst_size == 0) return invalid();
    }
    if (in_pos != stored.size()) return invalid();
    out.reserve(out.size() + total);
    out.insert(out.end(), head, head + head_len);
    for (const auto& chunk : spill) out.insert(out.end(), chunk.begin(), chunk.end());
    return true;
}

}  // namespace vesk

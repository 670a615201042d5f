#include "vesk/history/kv/compress.hpp"

#include <lz4frame.h>

#include <memory>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

std::string to_string(CompressionType t) { return t == CompressionType::LZ4 ? "LZ4" : "None"; }

void compress(ByteVec& out, ByteSpan payload, CompressionType type) {
    if (type == CompressionType::None) {
        out.insert(out.end(), payload.begin(), payload.end());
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
    prefs.compressionLevel = 0;
    std::size_t bound = LZ4F_compressFrameBound(payload.size(), &prefs);
    std::size_t start = out.size();
    out.resize(start + bound);
    std::size_t written = LZ4F_compressFrame(out.data() + start, bound, payload.data(), payload.size(), &prefs);
    VESK_CHECK(!LZ4F_isError(written), "LZ4 frame compression failed");
    out.resize(start + written);
}

Result<bool> decompress(ByteVec& out, ByteSpan stored, CompressionType type, std::size_t cap) {
    auto invalid = [] { return fail(VeskError::decode_error("Invalid bytes")); };
    if (type == CompressionType::None) {
        if (stored.size() > cap) return invalid();
        out.insert(out.end(), stored.begin(), stored.end());
        return true;
    }
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return invalid();
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(raw, &LZ4F_freeDecompressionContext);
    std::size_t base = out.size();
    std::size_t in_pos = 0;
    std::size_t hint = 1;
    constexpr std::size_t kChunk = 64u << 10;
    while (true) {
        std::size_t produced_so_far = out.size() - base;
        std::size_t room = std::min(kChunk, cap - produced_so_far + 1);  // one byte over the cap shows overflow
        std::size_t at = out.size();
        out.resize(at + room);
        std::size_t dst_size = room;
        std::size_t src_size = stored.size() - in_pos;
        hint = LZ4F_decompress(ctx.get(), out.data() + at, &dst_size, stored.data() + in_pos, &src_size, nullptr);
        out.resize(at + dst_size);
        if (LZ4F_isError(hint)) {
            out.resize(base);
            return invalid();
        }
        in_pos += src_size;
        if (out.size() - base > cap) {
            out.resize(base);
            return invalid();
        }
        if (hint == 0) break;
        if (src_size == 0 && dst_size == 0) {
            out.resize(base);
            return invalid();
        }
    }
    if (hint != 0 || in_pos != stored.size()) {
        out.resize(base);
        return invalid();
    }
    return true;
}

}  // namespace vesk

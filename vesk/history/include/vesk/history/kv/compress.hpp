#pragma once
// The stored form of a block payload: raw, one LZ4 frame (frame version 01,
// independent blocks, no checksums, no content size, block size by payload length), or
// one Zstandard frame (content size given, no checksum, no dictionary).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

enum class CompressionType : std::uint8_t { None = 0, LZ4 = 1, Zstd = 2 };

// What the document's stores write. Zstandard's entropy stage keeps text and id columns
// about a third smaller than LZ4 at similar encoding speed; readers take all three.
inline constexpr CompressionType kDocumentCompression = CompressionType::Zstd;

// "None", "LZ4" or "Zstd".
std::string to_string(CompressionType t);

// Decompressed payloads are capped: a normal block, a large-value block.
inline constexpr std::size_t kNormalBlockCap = 256u << 10;
inline constexpr std::size_t kLargeBlockCap = 256u << 20;

// LZ4's fast level; levels from 3 up use its high-compression mode (same frame format).
// Zstandard takes the same numbers as its own levels (at least 1).
inline constexpr int kFastCompressionLevel = 0;
// The level of a document's change store and container store: only changed blocks are
// re-encoded, so they alone pay for the slower compression.
int document_compression_level() noexcept;
// The lowest level at which the encoder can favour decompression speed (LZ4's optimal
// parser; it searches about twice as long as the document level).
inline constexpr int kDecodeSpeedCompressionLevel = 10;
// Appends the payload in the requested form. With `favor_decode_speed` (it applies from
// level 10 up) the encoder passes over matches that are slow to copy out, such as
// overlapping copies from a few bytes back, at the price of slightly larger frames;
// the frame format is the same.
void compress(ByteVec& out, ByteSpan payload, CompressionType type, int level = kFastCompressionLevel,
              bool favor_decode_speed = false);
// Appends the payload; a malformed or truncated frame, bytes after the frame, or output
// beyond `cap` give DecodeError("Invalid bytes"), with no more than `cap` bytes held.
Result<bool> decompress(ByteVec& out, ByteSpan stored, CompressionType type, std::size_t cap);

// The same, keeping the frame context and a first output buffer from one call to the
// next: a walk over many blocks then allocates and touches fresh memory only for the
// payloads it keeps. Not for concurrent use.
class Decompressor {
public:
    Decompressor() noexcept;
    ~Decompressor();
    Decompressor(Decompressor&&) noexcept;
    Decompressor& operator=(Decompressor&&) noexcept;

    Result<bool> decompress(ByteVec& out, ByteSpan stored, CompressionType type, std::size_t cap);

private:
    struct Context;
    std::unique_ptr<Context> ctx_;  // made on the first frame
};

}  // namespace vesk

#pragma once
// The text of every text insertion of a document, back to back in one append-only
// buffer, with a sparse position index so that a Unicode position finds its byte
// offset with one binary search and a short walk. Not locked itself: the document
// arena keeps it behind its own mutex.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vesk/primitives/bytes.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

struct ArenaCheckpoint;

class StrArena {
public:
    // A new index entry is added once the text runs this many bytes past the last one.
    static constexpr std::uint32_t kIndexStep = 129;

    // Offsets from the start of the text, in each unit.
    struct PosEntry {
        std::uint32_t utf8 = 0;
        std::uint32_t utf16 = 0;
        std::uint32_t unicode = 0;
        friend constexpr bool operator==(const PosEntry&, const PosEntry&) = default;
    };

    // Where stored text landed: its bytes and its Unicode range [unicode_start, unicode_end).
    struct Stored {
        BytesSlice slice;
        std::uint32_t unicode_start = 0;
        std::uint32_t unicode_end = 0;
    };

    // Appends UTF-8 text. Refused, with nothing changed, when it is not UTF-8
    // (DecodeError) or would take a total past 2^32 − 1 (Unknown).
    Result<Stored> alloc(std::string_view text);
    // The same for text the caller has checked to be UTF-8.
    Result<Stored> alloc_valid(std::string_view text);
    // The same, given the text's scalar and UTF-16 counts (a local insert counted them
    // for its checks): short text is stored without walking it again.
    Result<Stored> alloc_counted(std::string_view text, std::uint64_t scalars, std::uint64_t utf16);
    // The bytes of the characters [start, end). A range outside the stored text is
    // DecodeDataCorruptionError (decoded ops carry such ranges).
    Result<BytesSlice> slice_by_unicode(std::uint32_t start, std::uint32_t end) const;

    std::uint32_t byte_len() const noexcept { return utf8_total_; }
    std::uint32_t utf8_total() const noexcept { return utf8_total_; }
    std::uint32_t utf16_total() const noexcept { return utf16_total_; }
    std::uint32_t unicode_total() const noexcept { return unicode_total_; }
    bool is_empty() const noexcept { return utf8_total_ == 0; }
    const std::vector<PosEntry>& index() const noexcept { return index_; }

    // Back to the sizes of a checkpoint: slices taken before keep their old buffer.
    void rollback(const ArenaCheckpoint& cp);

    // Test hook: pretend this much text is stored (no bytes are written).
    void set_totals_for_test(std::uint32_t utf8, std::uint32_t utf16, std::uint32_t unicode);
    const AppendBuffer& buffer_for_test() const noexcept { return bytes_; }

private:
    // Whether totals grown by these counts stay within 2^32 - 1.
    bool fits(std::uint64_t bytes, std::uint64_t utf16, std::uint64_t scalars) const noexcept {
        constexpr std::uint64_t kMax = 0xFFFFFFFFull;
        return utf8_total_ + bytes <= kMax && utf16_total_ + utf16 <= kMax && unicode_total_ + scalars <= kMax;
    }
    // Counts appended bytes into the totals; an index entry follows when they ran an
    // index step past the last one.
    void count_in(std::uint64_t bytes, std::uint64_t utf16, std::uint64_t scalars) {
        utf8_total_ += static_cast<std::uint32_t>(bytes);
        utf16_total_ += static_cast<std::uint32_t>(utf16);
        unicode_total_ += static_cast<std::uint32_t>(scalars);
        if (utf8_total_ - index_.back().utf8 >= kIndexStep) {
            index_.push_back(PosEntry{utf8_total_, utf16_total_, unicode_total_});
        }
    }

    AppendBuffer bytes_;
    std::vector<PosEntry> index_;
    std::uint32_t utf8_total_ = 0;
    std::uint32_t utf16_total_ = 0;
    std::uint32_t unicode_total_ = 0;
};

}  // namespace vesk

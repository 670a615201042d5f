#include "vesk/document/arena/str_arena.hpp"

#include <algorithm>
#include <cstring>

#include "ve_core/utf8.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

std::size_t utf8_seq_len(std::uint8_t lead) noexcept { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

Result<StrArena::Stored> StrArena::alloc(std::string_view text) {
    if (!ve_core::utf8::is_valid(text)) return ve_core::unexpected(VeskError::decode_error("Invalid UTF-8 text"));
    return alloc_valid(text);
}

namespace {

VeskError store_full() { return VeskError::unknown("the document's text store is full (4 GiB)"); }

}  // namespace

Result<StrArena::Stored> StrArena::alloc_valid(std::string_view text) {
    // Checked before anything changes. Neither count passes the byte count, so only
    // text that might not fit is counted first.
    const std::uint64_t bytes = text.size();
    if (!fits(bytes, 0, 0)) return ve_core::unexpected(store_full());
    if (!fits(bytes, bytes, bytes)) {
        std::uint64_t utf16 = 0;
        std::uint64_t scalars = 0;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t n = utf8_seq_len(static_cast<std::uint8_t>(text[i]));
            utf16 += n == 4 ? 2 : 1;
            ++scalars;
            i += n;
        }
        if (!fits(bytes, utf16, scalars)) return ve_core::unexpected(store_full());
    }

    const std::uint32_t start = utf8_total_;
    const std::uint32_t unicode_start = unicode_total_;
    auto appended = bytes_.append(text);
    if (!appended.has_value()) return ve_core::unexpected(appended.error());
    if (index_.empty()) index_.push_back(PosEntry{});

    // Cut into chunks that end after the character bringing them to kIndexStep bytes;
    // an entry follows each chunk that ends kIndexStep or more past the last entry.
    std::size_t chunk_bytes = 0;
    std::uint32_t chunk_utf16 = 0;
    std::uint32_t chunk_scalars = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_seq_len(static_cast<std::uint8_t>(text[i]));
        chunk_bytes += n;
        chunk_utf16 += n == 4 ? 2 : 1;
        ++chunk_scalars;
        i += n;
        if (chunk_bytes >= kIndexStep) {
            count_in(chunk_bytes, chunk_utf16, chunk_scalars);
            chunk_bytes = 0;
            chunk_utf16 = 0;
            chunk_scalars = 0;
        }
    }
    if (chunk_bytes > 0) count_in(chunk_bytes, chunk_utf16, chunk_scalars);

    VESK_CHECK(start <= utf8_total_, "assertion failed: start <= end");
    return Stored{bytes_.slice(start, utf8_total_), unicode_start, unicode_total_};
}

Result<StrArena::Stored> StrArena::alloc_counted(std::string_view text, std::uint64_t scalars, std::uint64_t utf16) {
    // Text shorter than an index step is one chunk in alloc_valid, counted in whole.
    const std::uint64_t bytes = text.size();
    if (bytes == 0 || bytes >= kIndexStep || index_.empty()) return alloc_valid(text);
    if (!fits(bytes, utf16, scalars)) return ve_core::unexpected(store_full());
    const std::uint32_t start = utf8_total_;
    const std::uint32_t unicode_start = unicode_total_;
    if (!bytes_.append_in_place(text)) {
        auto appended = bytes_.append(text);
        if (!appended.has_value()) return ve_core::unexpected(appended.error());
    }
    count_in(bytes, utf16, scalars);
    return Stored{bytes_.slice(start, utf8_total_), unicode_start, unicode_total_};
}

namespace {

// The byte offset `chars` characters after byte offset `at`; none past the end.
std::optional<std::size_t> walk_chars(std::string_view text, std::size_t at, std::uint32_t chars) noexcept {
    while (chars > 0) {
        // Eight ASCII bytes at a time: each is a character of its own.
        if (chars >= 8 && text.size() - std::min(at, text.size()) >= 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, text.data() + at, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                at += 8;
                chars -= 8;
                continue;
            }
        }
        if (at >= text.size()) return std::nullopt;
        at += utf8_seq_len(static_cast<std::uint8_t>(text[at]));
        --chars;
    }
    if (at > text.size()) return std::nullopt;
    return at;
}

}  // namespace

Result<BytesSlice> StrArena::slice_by_unicode(std::uint32_t start, std::uint32_t end) const {
    if (start > end || end > unicode_total_) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    if (index_.empty()) return bytes_.slice(0, 0);
    const BytesSlice all = bytes_.slice(0, utf8_total_);
    const std::string_view text = all.text();
    // Last entry at or before `start`, then a walk of under about 132 bytes.
    auto it = std::upper_bound(index_.begin(), index_.end(), start,
                               [](std::uint32_t p, const PosEntry& e) { return p < e.unicode; });
    const PosEntry& e = *(it - 1);
    auto s = walk_chars(text, e.utf8, start - e.unicode);
    if (!s) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    // The end walks on from the start while it lies before the next entry.
    std::optional<std::size_t> en;
    if (it == index_.end() || end < it->unicode) {
        en = walk_chars(text, *s, end - start);
    } else {
        auto jt = std::upper_bound(it, index_.end(), end,
                                   [](std::uint32_t p, const PosEntry& x) { return p < x.unicode; });
        const PosEntry& f = *(jt - 1);
        en = walk_chars(text, f.utf8, end - f.unicode);
    }
    if (!en) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    return all.slice(*s, *en);
}

void StrArena::rollback(const ArenaCheckpoint& cp) {
    if (cp.str_len == 0) {
        bytes_ = AppendBuffer();
        index_.clear();
        utf8_total_ = utf16_total_ = unicode_total_ = 0;
        return;
    }
    if (utf8_total_ > cp.str_len) {
        AppendBuffer fresh = AppendBuffer::with_capacity(cp.str_len);
        auto copied = fresh.append(bytes_.slice(0, cp.str_len).bytes());
        VESK_CHECK(copied.has_value(), "text store rollback could not copy its bytes");
        bytes_ = std::move(fresh);
    }
    if (index_.size() > cp.str_index_len) index_.resize(cp.str_index_len);
    utf8_total_ = cp.utf8_total;
    utf16_total_ = cp.utf16_total;
    unicode_total_ = cp.unicode_total;
}

void StrArena::set_totals_for_test(std::uint32_t utf8, std::uint32_t utf16, std::uint32_t unicode) {
    bytes_.set_len_for_test(utf8);
    utf8_total_ = utf8;
    utf16_total_ = utf16;
    unicode_total_ = unicode;
    if (index_.empty()) index_.push_back(PosEntry{});
}

}  // namespace vesk

/*
 * Turns a commit record into bytes with fixed field offsets and back again. The fixed-size root
 * sits at the end of the buffer; texts too long for their 8-byte form are stored before it and
 * reached by negative offsets. Writing checks both texts first, lays out message bytes, author
 * bytes, zero padding and root, then fills the root in. Reading locates the root from the total
 * length and validates presence bytes, offsets, ranges and UTF-8 before it returns a record.
 */
#include "ve_project/version/commit_record.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "archived_text.hpp"
#include "ve_core/utf8.hpp"

namespace ve_project {
namespace {

// Offsets inside the root.
constexpr std::size_t parent_presence_at = 0;
// Hashes take 32 bytes and directly follow the field before them: the parent covers bytes 1 to 32,
// the snapshot 33 to 64. Bytes 65 to 67 are padding in front of the message form. These offsets
// are the stored format, so changing one makes existing records unreadable.
constexpr std::size_t parent_at = 1;
constexpr std::size_t snapshot_at = 33;
constexpr std::size_t message_at = 68;
constexpr std::size_t timestamp_at = 80;
constexpr std::size_t author_at = 88;
constexpr std::size_t merge_presence_at = 96;
constexpr std::size_t merge_parent_at = 97;
using archived::end_marker;
using archived::inline_capacity;
using archived::put_text_form;
using archived::put_u32;

ve_core::unexpected<CommitRecordError> malformed(std::string detail) {
    return ve_core::unexpected(CommitRecordError{CommitRecordError::Kind::Malformed, std::move(detail)});
}

// Assembles the value lowest byte first, so the result does not depend on the host's byte order.
// Widening before the shift keeps the top byte out of signed arithmetic.
std::uint32_t get_u32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{at[i]} << (8 * i);
    return v;
}

void put_u64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_u64(const std::uint8_t* at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{at[i]} << (8 * i);
    return v;
}

// The format itself relies on valid UTF-8: such text never starts with a byte from 0x80 to 0xBF
// and never contains 0xFF, which is how read_text_form tells the two forms apart and finds the end
// of an inline text.
ve_core::expected<void, CommitRecordError> check_text(std::string_view field, std::string_view text) {
    auto length = check_archived_text_length(field, text.size());
    if (!length) return length;
    if (!ve_core::utf8::is_valid(text)) {
        return ve_core::unexpected(
            CommitRecordError{CommitRecordError::Kind::TextNotUtf8, fmt::format("{} text is not valid UTF-8", field)});
    }
    return {};
}

// Half-open byte range, so two texts that merely touch do not overlap.
struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Checks the 8-byte form at `form_position` and copies its text out. `claimed`
// holds the bytes the other text took, if any.
ve_core::expected<std::string, CommitRecordError> read_text_form(std::span<const std::uint8_t> bytes,
                                                                 std::uint64_t form_position, std::uint64_t root,
                                                                 std::string_view field,
                                                                 const std::optional<Span>& claimed,
                                                                 std::string_view claimed_field,
                                                                 std::optional<Span>& taken) {
    const std::uint8_t* form = bytes.data() + form_position;
    // A first byte from 0x80 to 0xBF marks an out-of-line text, any other value an inline one. An
    // empty inline text starts with the end marker itself and yields length 0.
    if (form[0] < 0x80 || form[0] > 0xBF) {
        std::size_t length = 0;
        while (length < inline_capacity && form[length] != end_marker) ++length;
        // After the first end marker only end markers may follow, so stray bytes behind a short
        // text are rejected.
        for (std::size_t i = length; i < inline_capacity; ++i) {
            if (form[i] != end_marker) return malformed(fmt::format("inline {} text holds the byte 0xFF", field));
        }
        std::string_view text(reinterpret_cast<const char*>(form), length);
        if (!ve_core::utf8::is_valid(text)) return malformed(fmt::format("{} text is not valid UTF-8", field));
        return std::string(text);
    }
    std::uint32_t word = get_u32(form);
    // The low byte carries the length's lowest six bits plus the 0x80 tag, the upper 24 bits the
    // rest. For length 100 the word is 0x1A4, and 1 * 64 + 0xA4 - 0x80 = 64 + 36 = 100. The branch
    // above leaves a low byte of at least 0x80, so the subtraction cannot wrap.
    std::uint64_t length = std::uint64_t{word >> 8} * 64 + (word & 0xFF) - 0x80;
    std::int64_t offset = static_cast<std::int32_t>(get_u32(form + 4));
    if (length <= inline_capacity) {
        return malformed(fmt::format("out-of-line {} text of length {} is too short", field, length));
    }
    if (offset >= 0) return malformed(fmt::format("{} text offset {} points forward", field, offset));
    // The offset counts from the form's own position, not from the root or the start of the
    // buffer.
    std::int64_t start = static_cast<std::int64_t>(form_position) + offset;
    if (start < 0) return malformed(fmt::format("{} text starts before the object", field));
    Span span{static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(start) + length};
    if (span.end > root) return malformed(fmt::format("{} text runs into the record's root", field));
    if (claimed && span.begin < claimed->end && claimed->begin < span.end) {
        return malformed(fmt::format("{} text overlaps {} text", field, claimed_field));
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data() + span.begin), length);
    if (!ve_core::utf8::is_valid(text)) return malformed(fmt::format("{} text is not valid UTF-8", field));
    // Set only for out-of-line text; an inline one claims no range, which switches off the overlap
    // check for the next text.
    taken = span;
    return std::string(text);
}

ve_core::expected<std::optional<ObjectHash>, CommitRecordError> read_optional_hash(const std::uint8_t* root,
                                                                                   std::size_t presence_at,
                                                                                   std::size_t hash_at) {
    // Only 0 and 1 are accepted; with 0 the hash bytes are ignored.
    std::uint8_t presence = root[presence_at];
    if (presence > 1) return malformed(fmt::format("invalid presence byte {} at offset {}", presence, presence_at));
    if (presence == 0) return std::optional<ObjectHash>{};
    ObjectHash hash;
    std::memcpy(hash.data(), root + hash_at, hash.size());
    return std::optional<ObjectHash>{hash};
}

}  // namespace

std::string CommitRecordError::text() const {
    std::string_view head;
    switch (kind) {
        case Kind::TextTooLong: head = "text too long to archive"; break;
        case Kind::TextNotUtf8: head = "text not valid UTF-8"; break;
        case Kind::TooLarge: head = "commit record too large"; break;
        case Kind::Malformed: head = "malformed commit record"; break;
    }
    return fmt::format("{}: {}", head, detail);
}

// The domain archives use this check too, so both formats share one limit. A text of exactly the
// maximum length passes.
ve_core::expected<void, CommitRecordError> check_archived_text_length(std::string_view field, std::uint64_t length) {
    if (length > max_archived_text_length) {
        return ve_core::unexpected(CommitRecordError{
            CommitRecordError::Kind::TextTooLong,
            fmt::format("{} text of {} bytes is longer than {} bytes", field, length, max_archived_text_length)});
    }
    return {};
}

ve_core::expected<std::vector<std::uint8_t>, CommitRecordError> serialize_commit_record(const CommitRecord& record) {
    if (auto ok = check_text("message", record.message); !ok) return ve_core::unexpected(ok.error());
    if (auto ok = check_text("author", record.author); !ok) return ve_core::unexpected(ok.error());

    const std::uint64_t message_out = record.message.size() > inline_capacity ? record.message.size() : 0;
    const std::uint64_t author_out = record.author.size() > inline_capacity ? record.author.size() : 0;
    // Rounds up to a multiple of 8: a 10-byte message and an empty author give (10 + 0 + 7) / 8 *
    // 8 = 16. The message form then sits at 16 + 68 = 84 and its data at 0, an offset of -84.
    const std::uint64_t root = (message_out + author_out + 7) / 8 * 8;

    std::vector<std::uint8_t> out;
    out.reserve(root + commit_root_size);
    out.insert(out.end(), record.message.begin(), record.message.begin() + static_cast<std::ptrdiff_t>(message_out));
    out.insert(out.end(), record.author.begin(), record.author.begin() + static_cast<std::ptrdiff_t>(author_out));
    // Zero-fills padding and root, so an absent hash needs no write at all. The buffer does not
    // grow after this, which keeps the pointer r valid.
    out.resize(root + commit_root_size, 0);

    std::uint8_t* r = out.data() + root;
    if (record.parent) {
        r[parent_presence_at] = 1;
        std::memcpy(r + parent_at, record.parent->data(), 32);
    }
    std::memcpy(r + snapshot_at, record.snapshot.data(), 32);
    auto message = put_text_form(r + message_at, root + message_at, "message", record.message, 0);
    if (!message) return ve_core::unexpected(message.error());
    put_u64(r + timestamp_at, static_cast<std::uint64_t>(record.timestamp));
    // The author's data starts right behind the message's, or at 0 when the message is inline.
    auto author = put_text_form(r + author_at, root + author_at, "author", record.author, message_out);
    if (!author) return ve_core::unexpected(author.error());
    if (record.merge_parent) {
        r[merge_presence_at] = 1;
        std::memcpy(r + merge_parent_at, record.merge_parent->data(), 32);
    }
    return out;
}

ve_core::expected<CommitRecord, CommitRecordError> deserialize_commit_record(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    // Has to come before the subtraction below, which would wrap around for a shorter input.
    if (size < commit_root_size) return malformed(fmt::format("commit record too short ({} bytes)", size));
    if (size % 8 != 0) return malformed(fmt::format("commit record length {} is not a multiple of 8", size));
    const std::uint64_t root = size - commit_root_size;
    const std::uint8_t* r = bytes.data() + root;

    CommitRecord record;
    auto parent = read_optional_hash(r, parent_presence_at, parent_at);
    if (!parent) return ve_core::unexpected(parent.error());
    auto merge_parent = read_optional_hash(r, merge_presence_at, merge_parent_at);
    if (!merge_parent) return ve_core::unexpected(merge_parent.error());

    std::optional<Span> message_span;
    std::optional<Span> author_span;
    auto message = read_text_form(bytes, root + message_at, root, "message", std::nullopt, "", message_span);
    if (!message) return ve_core::unexpected(message.error());
    // Read after the message because the overlap check needs the message's range.
    auto author = read_text_form(bytes, root + author_at, root, "author", message_span, "message", author_span);
    if (!author) return ve_core::unexpected(author.error());

    record.parent = *parent;
    std::memcpy(record.snapshot.data(), r + snapshot_at, 32);
    record.message = std::move(*message);
    // Undoes the unsigned cast made when writing, so a negative time keeps its value.
    record.timestamp = static_cast<std::int64_t>(get_u64(r + timestamp_at));
    record.author = std::move(*author);
    record.merge_parent = *merge_parent;
    return record;
}

}  // namespace ve_project

/*
 * Encodes a list of manifest entries and decodes it again. The layout is a count, then hash, size
 * and name for each entry, then an optional mark byte with one list of media ids per entry.
 * Decoding returns the first read error in place of a partial list.
 */
#include "ve_collab/manifest_entry.hpp"

#include <algorithm>

namespace ve_collab {
namespace {

// The fewest bytes one entry takes on the wire: its hash, a one-byte size and an
// empty name.
constexpr std::size_t min_entry_bytes = 32 + 1 + 1;

// Starts the media ids after the entries.
constexpr std::uint8_t media_ids_mark = 0x01;

// Fields must be read in the order encode_manifest writes them, as nothing in the bytes labels
// them.
Decoded<ManifestEntry> read_entry(Cursor& in) {
    ManifestEntry entry;
    auto hash = in.read_array<32>();
    if (!hash.has_value()) return ve_core::unexpected(hash.error());
    entry.hash = *hash;
    auto size = in.read_u64();
    if (!size.has_value()) return ve_core::unexpected(size.error());
    entry.size = *size;
    auto name = in.read_string();
    if (!name.has_value()) return ve_core::unexpected(name.error());
    entry.name = std::move(*name);
    return entry;
}

}  // namespace

Bytes encode_manifest(const std::vector<ManifestEntry>& entries) {
    Bytes out;
    write_varint(out, entries.size());
    for (const ManifestEntry& e : entries) {
        write_array(out, e.hash);
        write_varint(out, e.size);
        write_string(out, e.name);
    }
    // When no entry has ids the output ends here, and decode_manifest takes that end to mean empty
    // id lists.
    const bool any_ids = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !e.media_ids.empty(); });
    if (!any_ids) return out;
    out.push_back(media_ids_mark);
    for (const ManifestEntry& e : entries) {
        // An entry without ids still writes a zero, because the lists are matched to entries by
        // position.
        write_varint(out, e.media_ids.size());
        for (const std::string& id : e.media_ids) write_string(out, id);
    }
    return out;
}

Decoded<std::vector<ManifestEntry>> decode_manifest(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    auto count = in.read_u64();
    if (!count.has_value()) return ve_core::unexpected(count.error());
    std::vector<ManifestEntry> out;
    // Keeps a huge claimed count from reserving memory the input can't back: with 340 bytes left,
    // at most 10 entries of 34 bytes fit, whatever the count says.
    const std::uint64_t backed = in.remaining() / min_entry_bytes;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*count, backed, MANIFEST_RESERVE_ENTRIES})));
    // Follows the claimed count, not the reserve, so a count beyond the data ends in a read error.
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto entry = read_entry(in);
        if (!entry.has_value()) return ve_core::unexpected(entry.error());
        out.push_back(std::move(*entry));
    }
    if (in.remaining() == 0) return out;
    auto mark = in.read_byte();
    // An unknown byte here isn't an error: the entries are returned without ids and the rest is
    // ignored.
    if (!mark.has_value() || *mark != media_ids_mark) return out;
    for (ManifestEntry& entry : out) {
        auto ids = in.read_list(sizeof(std::string), [](Cursor& c) { return c.read_string(); });
        if (!ids.has_value()) return ve_core::unexpected(ids.error());
        entry.media_ids = std::move(*ids);
    }
    return out;
}

}  // namespace ve_collab

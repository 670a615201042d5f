#pragma once
// One file a copy offers its peers, as the manifest lists it: the content's hash,
// its length, its display name (the source file's name) and the ids of the project
// media items it is the file of, when the sender knows them. A manifest is a varint
// count and the entries, each the 32 hash bytes, a varint size and a
// length-prefixed name; then, only when some entry has media ids, the byte 0x01 and
// per entry in order a varint count of ids and the length-prefixed ids. Readers
// that predate the ids stop after the entries, as they do for any later addition.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ve_collab/record_codec.hpp"

namespace ve_collab {

using BlobHash = std::array<std::uint8_t, 32>;

struct ManifestEntry {
    BlobHash hash{};
    std::uint64_t size = 0;
    std::string name;
    std::vector<std::string> media_ids;
    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// A decoded list never reserves room for more entries than this up front.
inline constexpr std::size_t MANIFEST_RESERVE_ENTRIES = 16'384;

Bytes encode_manifest(const std::vector<ManifestEntry>& entries);

// Bytes after the list are ignored unless they start with the media ids' mark; a
// malformed id section fails like a malformed entry. A count the input cannot back
// fails at the end of the input, never with a large allocation.
Decoded<std::vector<ManifestEntry>> decode_manifest(std::span<const std::uint8_t> bytes);

}  // namespace ve_collab

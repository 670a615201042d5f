#pragma once
// One commit of the object store in its archived byte form: the longer texts
// first, then a 136-byte root at the end, on an 8-byte boundary. Commit
// objects come from disk and from peers, so the reader checks every offset
// and length before it copies anything out.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_project/version/object_hash.hpp"

namespace ve_project {

struct CommitRecord {
    std::optional<ObjectHash> parent;
    ObjectHash snapshot{};
    std::string message;
    std::int64_t timestamp = 0;  // unix time, seconds
    std::string author;
    std::optional<ObjectHash> merge_parent;
    friend bool operator==(const CommitRecord&, const CommitRecord&) = default;
};

struct CommitRecordError {
    enum class Kind {
        TextTooLong,   // a text over the longest archivable length
        TextNotUtf8,   // a text that could never be read back
        TooLarge,      // texts too long together for the offsets of the root
        Malformed,     // bytes that are no sound commit record
    };
    Kind kind = Kind::Malformed;
    std::string detail;  // names the field and the fault

    // "<kind text>: <detail>"
    std::string text() const;
    friend bool operator==(const CommitRecordError&, const CommitRecordError&) = default;
};

inline constexpr std::size_t commit_root_size = 136;
inline constexpr std::uint64_t max_archived_text_length = (std::uint64_t{1} << 30) - 1;

// Whether a text of `length` bytes can be archived as `field`.
ve_core::expected<void, CommitRecordError> check_archived_text_length(std::string_view field, std::uint64_t length);

ve_core::expected<std::vector<std::uint8_t>, CommitRecordError> serialize_commit_record(const CommitRecord& record);

// Checks the object's bytes and copies the record out of them.
ve_core::expected<CommitRecord, CommitRecordError> deserialize_commit_record(std::span<const std::uint8_t> bytes);

}  // namespace ve_project

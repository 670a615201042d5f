#pragma once
// The 22-byte header in front of every exported blob: the magic "vesk", a 16-byte
// checksum field, and the encoding mode as a big-endian 16-bit number. The current
// modes (fast snapshot, fast updates) keep an xxHash32 of bytes 20.. at offsets
// 16–19; the retired ones kept an MD5 of the same bytes at 4–19 and are only verified
// to be refused.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "vesk/history/version/frontiers.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

inline constexpr std::size_t kExportHeaderLen = 22;

enum class EncodeMode : std::uint8_t {
    OutdatedRle = 1,
    OutdatedSnapshot = 2,
    FastSnapshot = 3,
    FastUpdates = 4,
    Auto = 255,
};

std::uint16_t to_code(EncodeMode mode) noexcept;
std::optional<EncodeMode> encode_mode_from_code(std::uint16_t code) noexcept;
std::string_view debug_name(EncodeMode mode) noexcept;

// What an export is asked to write.
struct ExportMode {
    enum class Kind : std::uint8_t {
        Snapshot = 0,
        Updates = 1,
        UpdatesInRange = 2,
        ShallowSnapshot = 3,
        StateOnly = 4,
        SnapshotAt = 5,
    };
    Kind kind = Kind::Snapshot;
    VersionVector from;                  // Updates
    std::vector<IdSpan> spans;           // UpdatesInRange
    std::optional<Frontiers> frontiers;  // ShallowSnapshot, StateOnly (optional), SnapshotAt

    static ExportMode snapshot() { return ExportMode{}; }
    static ExportMode updates(VersionVector from) { return ExportMode{Kind::Updates, std::move(from), {}, {}}; }
    static ExportMode all_updates() { return updates(VersionVector()); }
    static ExportMode updates_in_range(std::vector<IdSpan> spans) {
        return ExportMode{Kind::UpdatesInRange, {}, std::move(spans), {}};
    }
    static ExportMode shallow_snapshot(Frontiers f) { return ExportMode{Kind::ShallowSnapshot, {}, {}, std::move(f)}; }
    static ExportMode state_only(std::optional<Frontiers> f) { return ExportMode{Kind::StateOnly, {}, {}, std::move(f)}; }
    static ExportMode snapshot_at(Frontiers f) { return ExportMode{Kind::SnapshotAt, {}, {}, std::move(f)}; }
};

std::uint8_t to_code(ExportMode::Kind kind) noexcept;
std::optional<ExportMode::Kind> export_kind_from_code(std::uint8_t code) noexcept;

// A parsed blob; the spans borrow the blob.
struct ParsedHeader {
    ByteSpan checksum;       // offsets 4–19 as stored
    ByteSpan checksum_body;  // offset 20 to the end
    EncodeMode mode = EncodeMode::FastUpdates;
    ByteSpan body;           // offset 22 to the end (possibly empty)
};

// Checks length, magic, mode and (when asked) the checksum, in that order.
Result<ParsedHeader> parse_header(ByteSpan blob, bool verify_checksum);

using BodyWriter = std::function<ve_core::expected<void, VeskEncodeError>(ByteVec&)>;

// Header, the body the writer appends, then the checksum of the mode (current modes).
ve_core::expected<ByteVec, VeskEncodeError> encode_with_header(EncodeMode mode, const BodyWriter& body);
// The header of a blob about to be written in place; `seal_header` fills the checksum.
void begin_header(ByteVec& out, EncodeMode mode);
void seal_header(ByteVec& blob);

}  // namespace vesk

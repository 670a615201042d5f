#pragma once
// The element of the sequence tracker's rope: a run of consecutive atoms inserted by
// one operation, with the two origins that order it among concurrent insertions, and
// its visibility in the tracker's current version and in a diff's target version.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "vesk/primitives/format.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

enum class AnchorType : std::uint8_t { Start = 0, End = 1 };

// What a span's atoms are: two 32-bit words whose first selects the kind. Text is an
// arena range [start, end) (characters of a text, values of a list); the reserved
// start words mark content the tracker does not know, style anchors and move anchors.
struct RichtextChunk {
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
    static constexpr std::uint32_t kStyleStart = 0xFFFFFFFEu;
    static constexpr std::uint32_t kStyleEnd = 0xFFFFFFFDu;
    static constexpr std::uint32_t kMoveAnchor = 0xFFFFFFFCu;

    enum class Kind : std::uint8_t { Text, Unknown, StyleAnchor, MoveAnchor };

    std::uint32_t start = 0;
    std::uint32_t end = 0;

    static RichtextChunk text(std::uint32_t start, std::uint32_t end) noexcept { return {start, end}; }
    static RichtextChunk unknown(std::uint32_t len) noexcept { return {kUnknown, len}; }
    static RichtextChunk style_anchor(std::uint32_t style, AnchorType type) noexcept {
        return {type == AnchorType::Start ? kStyleStart : kStyleEnd, style};
    }
    static RichtextChunk move_anchor() noexcept { return {kMoveAnchor, kMoveAnchor}; }

    Kind kind() const noexcept;
    // Atoms: end − start for text (0 when end < start), the count for unknown content,
    // 1 for an anchor.
    std::uint32_t len() const noexcept;
    // The atoms [from, to); an anchor only as a whole.
    RichtextChunk slice(std::uint32_t from, std::uint32_t to) const;
    bool can_merge(const RichtextChunk& right) const noexcept;
    void merge(const RichtextChunk& right) noexcept;

    friend constexpr bool operator==(const RichtextChunk&, const RichtextChunk&) = default;
};

// Visibility: a span is activated when it is not future and no deletion removes it.
struct Status {
    bool future = false;
    // How many deletions (or moves) of the version remove the span. 32-bit: concurrent
    // deletions of one atom must never wrap round and make it reappear.
    std::int32_t delete_times = 0;

    bool is_activated() const noexcept { return !future && delete_times == 0; }
    friend constexpr bool operator==(const Status&, const Status&) = default;
};

// An optional CompactId in the bytes of one, without its padding: a held id's stored
// word is never 0, so all-zero bytes mean none. A span carries three of these, and the
// tracker's memory traffic follows the size of its spans (std::optional would add 8
// bytes to each, the padding 4).
class OptionalCompactId {
public:
    OptionalCompactId() noexcept = default;
    OptionalCompactId(std::nullopt_t) noexcept {}  // NOLINT
    OptionalCompactId(CompactId id) noexcept {     // NOLINT
        const auto whole = std::bit_cast<Whole>(id);
        std::memcpy(bytes_.b, whole.data(), kBytes);
    }

    bool has_value() const noexcept { return word() != 0; }
    explicit operator bool() const noexcept { return has_value(); }
    // Only with a value.
    CompactId operator*() const noexcept { return get(); }
    struct Arrow {
        CompactId id;
        const CompactId* operator->() const noexcept { return &id; }
    };
    Arrow operator->() const noexcept { return Arrow{get()}; }
    void reset() noexcept { bytes_ = Bytes{}; }

    // None is all zero bytes and a held id never is, so equal bytes mean equal values.
    friend bool operator==(const OptionalCompactId& a, const OptionalCompactId& b) noexcept {
        return std::memcmp(a.bytes_.b, b.bytes_.b, kBytes) == 0;
    }

private:
    // The peer and the stored word; the rest of a CompactId is padding.
    static constexpr std::size_t kBytes = sizeof(PeerID) + sizeof(std::uint32_t);
    static_assert(sizeof(CompactId) == 16 && alignof(CompactId) == 8, "a CompactId is a peer and a word, padded");
    using Whole = std::array<unsigned char, sizeof(CompactId)>;
    struct Bytes {
        alignas(std::uint32_t) unsigned char b[kBytes]{};
    };
    // Read as two words, so that nothing waits on a copy made through memory.
    struct Parts {
        std::uint64_t peer = 0;
        std::uint32_t word = 0;
        std::uint32_t padding = 0;
    };
    std::uint32_t word() const noexcept {
        std::uint32_t w = 0;
        std::memcpy(&w, bytes_.b + sizeof(PeerID), sizeof w);
        return w;
    }
    CompactId get() const noexcept {
        Parts parts;
        std::memcpy(&parts.peer, bytes_.b, sizeof parts.peer);
        parts.word = word();
        return std::bit_cast<CompactId>(parts);
    }

    Bytes bytes_{};
};

struct FugueSpan {
    IdFull id;
    OptionalCompactId real_id;
    Status status;
    std::optional<Status> diff_status;
    OptionalCompactId origin_left;
    OptionalCompactId origin_right;
    RichtextChunk content;

    std::uint32_t len() const noexcept { return content.len(); }
    bool is_activated() const noexcept { return status.is_activated(); }
    // The ids of its atoms as a forward span.
    IdSpan id_span() const noexcept;
    // The id of atom k.
    ID id_at(std::uint32_t k) const noexcept { return id.id().inc(static_cast<std::int32_t>(k)); }

    // Atoms [from, to): ids advance, the first atom's left origin becomes atom from − 1.
    FugueSpan slice(std::uint32_t from, std::uint32_t to) const;
    // Keeps [0, at) and returns [at, len).
    FugueSpan split(std::uint32_t at);
    // Whether `right` continues this span so that one span can hold both.
    bool can_merge(const FugueSpan& right) const noexcept;
    // Extends this span by `right` (only after can_merge).
    void merge(const FugueSpan& right) noexcept { content.merge(right.content); }

    friend bool operator==(const FugueSpan&, const FugueSpan&) = default;
};

// A CompactId for an id the tracker has checked; an uncompactable counter is a broken
// invariant here.
CompactId compact_id(ID id);

std::string debug_string(AnchorType t);
std::string debug_string(const RichtextChunk& c);  // RichtextChunk { value: Text(3..5) }
std::string debug_string(const Status& s);         // Status { future: false, delete_times: 1 }
std::string debug_string(const FugueSpan& s);
inline std::string to_string(const RichtextChunk& c) { return debug_string(c); }
inline std::string to_string(const Status& s) { return debug_string(s); }
inline std::string to_string(const FugueSpan& s) { return debug_string(s); }

}  // namespace vesk

VESK_FORMATTER(vesk::RichtextChunk);
VESK_FORMATTER(vesk::Status);
VESK_FORMATTER(vesk::FugueSpan);

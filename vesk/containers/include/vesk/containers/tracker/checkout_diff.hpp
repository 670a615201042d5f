#pragma once
// The difference between two versions of a tracked sequence, read from the rope after
// a checkout that recorded the target version's statuses as diff statuses: retain,
// insert and delete items in positions of the source version, with no trailing retain.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vesk/containers/tracker/crdt_rope.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/small_vec.hpp"

namespace vesk {

struct CrdtRopeDelta {
    enum class Kind : std::uint8_t { Retain, Insert, Delete };

    Kind kind = Kind::Retain;
    std::uint64_t len = 0;            // Retain and Delete
    RichtextChunk chunk;              // Insert
    ID id;                            // Insert: the span's real id
    std::optional<Lamport> lamport;   // Insert: absent for content of the placeholder

    static CrdtRopeDelta retain(std::uint64_t n) { return CrdtRopeDelta{Kind::Retain, n, {}, {}, std::nullopt}; }
    static CrdtRopeDelta remove(std::uint64_t n) { return CrdtRopeDelta{Kind::Delete, n, {}, {}, std::nullopt}; }
    static CrdtRopeDelta insert(RichtextChunk chunk, ID id, std::optional<Lamport> lamport) {
        return CrdtRopeDelta{Kind::Insert, chunk.len(), chunk, id, lamport};
    }

    friend bool operator==(const CrdtRopeDelta&, const CrdtRopeDelta&) = default;
};

std::string debug_string(const CrdtRopeDelta& d);
inline std::string to_string(const CrdtRopeDelta& d) { return debug_string(d); }

// Walks only the subtrees holding diff statuses, in rope order (depth first, leftmost
// child first). Valid while the rope is not changed.
class CrdtRopeDiffIter {
public:
    explicit CrdtRopeDiffIter(const CrdtRope& rope);
    std::optional<CrdtRopeDelta> next();

private:
    const CrdtRope* rope_;
    // Used as a stack of at most a node's children per level: inline for the usual
    // shallow rope, so that each diff allocates nothing to walk it.
    SmallVec<std::pair<ChildRef, std::uint64_t>, 48> queue_;
    std::optional<CrdtRopeDelta> pending_;
    std::uint64_t last_ = 0;
};

}  // namespace vesk

VESK_FORMATTER(vesk::CrdtRopeDelta);

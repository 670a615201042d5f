#pragma once
// What the editing operations of a text keep and report: the cursor cache that makes
// typing at one place cheap, the outcome of a deletion, and the step that removes the
// style of each deleted end anchor from the style ranges.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/primitives/btree/model.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

// The leaf that received the latest text insertion and, per position kind, the index
// at which that leaf starts (filled lazily). A fixed array indexed by PositionKind.
struct CursorCache {
    static constexpr std::int64_t kUnknown = -1;

    LeafIndex leaf;
    std::array<std::int64_t, kPositionKinds> starts{kUnknown, kUnknown, kUnknown, kUnknown, kUnknown};
    // What lies before and after the leaf, which decides whether an insertion at its
    // edges goes where the cache points. Read when first asked; the leaf keeps its
    // neighbours while it stays cached (an insertion that is not an append drops them).
    enum class Neighbour : std::uint8_t { Unknown, None, Text, EmptyText, Anchor };
    Neighbour before = Neighbour::Unknown;
    Neighbour after = Neighbour::Unknown;
    // The leaf's place among its parent's children when last typed into (a guess,
    // checked before use).
    std::uint8_t slot = 0;

    explicit CursorCache(LeafIndex l) : leaf(l) {}
    std::optional<std::uint64_t> start(PositionKind k) const noexcept {
        std::int64_t s = starts[position_kind_index(k)];
        if (s < 0) return std::nullopt;
        return static_cast<std::uint64_t>(s);
    }
    void set_start(PositionKind k, std::uint64_t v) noexcept {
        starts[position_kind_index(k)] = static_cast<std::int64_t>(v);
    }
};

// The range of styled text whose attributes a deletion changed (a removed end anchor
// took its style away), in entity and event positions after the deletion.
struct StyleChange {
    std::uint64_t entity_start = 0;
    std::uint64_t entity_end = 0;
    std::uint64_t event_start = 0;
    std::uint64_t event_end = 0;
};

// The entity positions of a mark's two anchors and the style set of the one run that
// covers the whole range (none when the range crosses a run boundary or has no styles).
struct MarkRange {
    std::uint64_t entity_start = 0;
    std::uint64_t entity_end = 0;
    std::optional<Styles> covering;
};

struct DeletionOutcome {
    std::optional<StyleChange> style_change;
    std::uint64_t event_start = 0;  // the deleted range, before the deletion
    std::uint64_t event_end = 0;
};

// Running state of a deletion's walk over the removed elements.
struct AnchorDrainState {
    StyleRangeMap* style_map = nullptr;
    std::uint64_t pos = 0;  // entity position of the element being reported
    std::uint64_t min_touched = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_touched = 0;
    std::vector<InternalString>* removed_styles = nullptr;
};

// Reports one removed element: text advances the position; a start anchor advances by
// one; an end anchor first takes its style out of the runs of its region and widens
// the touched range to [region start, anchor position].
void anchor_drain_step(AnchorDrainState& state, const RichtextElement& removed);

}  // namespace vesk

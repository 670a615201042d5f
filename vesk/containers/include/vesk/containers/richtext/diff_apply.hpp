#pragma once
// Applying a diff computed from history to a loaded text: item by item with the event
// it causes, or without an event, rebuilding the whole chunk tree in one pass when a
// large batch of small edits reaches a text without styles.
#include <cstdint>

#include "vesk/containers/delta_types.hpp"
#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/containers/richtext/chunk_tree.hpp"

namespace vesk {

// Applies `diff` (entity positions) and returns what changed as an event delta in event
// positions with style attributes. `end_anchors_applied` grows by one per end anchor.
TextDelta apply_diff_and_convert(RichtextChunkTree& tree, const RichtextRawDelta& diff,
                                 std::uint64_t& end_anchors_applied);

enum class ApplyPath : std::uint8_t { ItemByItem, Rebuilt };

// Whether the rebuild rule picks the one-pass rebuild for this diff.
bool should_rebuild(const RichtextChunkTree& tree, const RichtextRawDelta& diff);

// The item-by-item path of apply_diff, whatever the rule says.
void apply_diff_item_by_item(RichtextChunkTree& tree, const RichtextRawDelta& diff);

// Applies `diff` without an event; reports the path taken.
ApplyPath apply_diff(RichtextChunkTree& tree, const RichtextRawDelta& diff);

}  // namespace vesk

/*
 * Derives the number of video and audio rows from the highest lane in use.
 */
#include "editor_model/editor_model.hpp"

#include <algorithm>

namespace kestrova::editor_model {

int EditorModel::videoTrackCount() const {
    // At least 1, even when that lane is negative.
    return 1 + std::max(0, extents_.highestLane(clips_, false));
}

int EditorModel::audioTrackCount() const {
    const int highest = extents_.highestLane(clips_, true);
    if (highest >= 0) return 1 + highest;
    if (!dragging()) return 0;
    // A dragged item with sound opens one row.
    for (const auto& item : media()) {
        if (item.id != *dragging()) continue;
        return item.kind == MediaKind::audio || (item.kind == MediaKind::video && item.hasAudio) ? 1 : 0;
    }
    return 0;
}

}  // namespace kestrova::editor_model

/*
 * Turns a pointer position over the timeline into a time and a row. The hover path and the final
 * drop both go through secondsAt and rowAt, so the ghost and the landing place follow the same
 * mapping, but only the drop rounds its time to tenths of a second.
 */
#include "timeline/timeline_drop.hpp"

#include "editor_model/editor_model.hpp"
#include "timeline/timeline_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::timeline {
namespace {

// Seconds at content x, never below 0; a broken zoom or position reads 0.
double secondsAt(double x, double pxPerSec) {
    if (!std::isfinite(x) || !std::isfinite(pxPerSec) || pxPerSec <= 0) return 0;
    return std::max(x / pxPerSec, 0.0);
}

}  // namespace

// With rulerH 20 and trackH 49 the pitch is 50, so y 130 gives 2.2 and row 2; with two rows it is
// held at 1. A pointer over the ruler gives row 0.
int TimelineDrop::rowAt(double y, int rows) const {
    const int last = std::max(rows, 1) - 1;
    if (!std::isfinite(y)) return 0;
    const double pitch = trackH + 1;
    if (!(pitch > 0)) return 0;
    // Held in floating point first, so a far-away pointer cannot overflow the cast.
    const double r = std::trunc((y - rulerH) / pitch);
    if (!(r > 0)) return 0;
    if (r >= last) return last;
    return static_cast<int>(r);
}

DropGhost TimelineDrop::update(double x, double y) const {
    return DropGhost{secondsAt(x, pxPerSec), rowAt(y, rowCount)};
}

QRectF TimelineDrop::ghostRect(const editor_model::MediaItem& item, double ghostStart, int ghostRow) const {
    const double seconds = item.duration > 0 ? item.duration : editor_model::EditorModel::fallbackClipDuration;
    return QRectF(clipBodyX(ghostStart, pxPerSec), rulerH + (trackH + 1) * ghostRow + 5,
                  clipBodyWidth(seconds, pxPerSec), trackH - 10);
}

DropTarget TimelineDrop::dropTarget(double x, double y, const std::vector<TrackRow>& rows,
                                    const editor_model::MediaItem* item) const {
    const bool audio = item != nullptr && item->kind == editor_model::MediaKind::audio;
    DropTarget target;
    if (!rows.empty()) {
        const TrackRow& row = rows[static_cast<std::size_t>(rowAt(y, static_cast<int>(rows.size())))];
        // A row of the other kind cannot take the item, so its index is dropped and track 0 of the
        // item's own kind is used.
        target.track = row.isVideo == !audio ? row.index : 0;
    }
    target.start = std::round(secondsAt(x, pxPerSec) * 10) / 10;
    return target;
}

}  // namespace kestrova::timeline

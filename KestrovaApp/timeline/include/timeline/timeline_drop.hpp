#pragma once
// Where a media item dragged over the timeline is shown and where it lands.
// Positions are timeline content points: x 0 at time 0, y 0 at the ruler's top.
#include "editor_model/media_item.hpp"
#include "timeline/track_row.hpp"

#include <QRectF>

#include <optional>
#include <vector>

namespace kestrova::timeline {

struct DropGhost {
    double ghostStart = 0;  // seconds under the pointer, at least 0
    int ghostRow = 0;       // pointed row, counted over all rows from the top

    friend bool operator==(const DropGhost&, const DropGhost&) = default;
};

struct DropTarget {
    int track = 0;     // within the item's own family
    double start = 0;  // seconds, a whole tenth

    friend bool operator==(const DropTarget&, const DropTarget&) = default;
};

// A copy of the timeline's measures taken when the drag moves.
struct TimelineDrop {
    double pxPerSec = 70;
    double rulerH = 24;
    double trackH = 58;
    int rowCount = 1;

    // Follows the pointer: no snapping and no rounding; over the ruler is row 0,
    // below the last row is the last row.
    DropGhost update(double x, double y) const;

    // The ghost's body as the clip's would be: 1 point in, at least 12 wide, 5
    // below the row's top; an item without a duration shows 3 seconds.
    QRectF ghostRect(const editor_model::MediaItem& item, double ghostStart, int ghostRow) const;

    // The pointed row's track when the row belongs to the item's family (audio
    // for an audio item, video for anything else or a missing item), else track
    // 0 of the family; the start is the pointer's time to the nearest tenth.
    DropTarget dropTarget(double x, double y, const std::vector<TrackRow>& rows,
                          const editor_model::MediaItem* item) const;

    // The row under y held within the rows.
    int rowAt(double y, int rows) const;
};

}  // namespace kestrova::timeline

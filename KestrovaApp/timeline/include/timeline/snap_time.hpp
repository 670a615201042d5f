#pragma once
// Where a moved edge snaps: to time 0, the playhead, every other clip's start and
// end and every marker, whichever is nearest and strictly closer than 8 points.
#include "editor_model/editor_model.hpp"
#include "timeline/snap_edges.hpp"

#include <QSet>
#include <QUuid>

namespace kestrova::timeline {

inline constexpr double snapDistancePoints = 8;

struct SnapContext {
    const editor_model::EditorModel* model = nullptr;
    double playhead = 0;
    double pxPerSec = 70;
    bool enabled = true;
    // The clips' edges read from the model as it is now, except for clips in the
    // call's `exclude`; without them every clip is read.
    const SnapEdges* edges = nullptr;
};

// Clips named in `exclude` are no candidates. Of two equally near candidates the
// earlier one wins: 0, the playhead, clips in model order (start, then end), markers.
double snapTime(double t, const SnapContext& context, const QSet<QUuid>& exclude);

}  // namespace kestrova::timeline

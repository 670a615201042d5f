#pragma once
// Moving a clip with its linked group: the group's ids, the move held so no member
// starts before 0, the move applied from the recorded starts, and the track a drag
// ends on.
#include "editor_model/editor_model.hpp"

#include <QList>
#include <QUuid>

#include <utility>
#include <vector>

namespace kestrova::timeline {

// Each member of a dragged group with its start when the drag began.
using DragGroup = std::vector<std::pair<QUuid, double>>;

// The clip alone without a link; else every clip sharing its link, in model order.
QList<QUuid> groupIds(const editor_model::EditorModel& model, const editor_model::TimelineClip& clip);

// The move limited so the group's earliest member stops at 0.
double clampedDelta(const DragGroup& group, double delta);

// Every recorded member still in the model gets its recorded start plus delta (at
// least 0), in one change of the model.
void applyGroupDelta(editor_model::EditorModel& model, const DragGroup& group, double delta);

// The track a drag of `dy` points ends on: whole rows of the clip's own family,
// half a row rounding away from zero, held within [0, min(rows, highest lane)].
int dragEndTrack(int baseTrack, double dy, double trackH, int familyRows);

}  // namespace kestrova::timeline

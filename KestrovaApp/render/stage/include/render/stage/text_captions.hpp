#pragma once
// The text clips of a timeline as captions of the preview.
#include "editor_model/editor_model.hpp"
#include "editor_model/timeline_clip.hpp"

#include <QList>

namespace kestrova::render {

// The text clips whose interval holds the playhead (start <= t < start + duration),
// in the model's order: later ones are drawn on top.
QList<editor_model::TimelineClip> captionsAt(const QList<editor_model::TimelineClip>& clips, double playhead);

// Places every text clip of `track` at (x, y), as fractions of the canvas, in list
// order; other clips stay. Takes no undo snapshot and schedules nothing: callers do.
void moveText(editor_model::EditorModel& model, int track, double x, double y);

}  // namespace kestrova::render

#pragma once
// Changes made to every caption of a lane at once. A lane pass writes each text
// clip whose track matches, in list order, and announces one change of the clip
// list carrying every id written, so the editor reacts once per user action; a
// lane without captions announces nothing. Neither takes an undo snapshot: the
// taps that call them take one first.
#include "editor_model/caption_preset.hpp"
#include "editor_model/editor_model.hpp"

#include <functional>

namespace kestrova::editor_model {
class EditorSession;
}

namespace kestrova::inspectors {

using LaneChange = std::function<void(editor_model::TimelineClipFields&)>;

// Applies `change` to every text clip on `track`; returns how many it wrote.
// Clips of other kinds sharing the track number are never touched.
int setTextStyleVal(editor_model::EditorModel& model, int track, const LaneChange& change);

// Gives every text clip on `track` the preset's colour, box and bold; everything
// else of theirs stays. Returns how many it wrote.
int applyTextStyle(editor_model::EditorModel& model, int track, const editor_model::CaptionPreset& preset);

// The same on the session's model, then saves at once (also when no caption
// matched; the session itself does nothing before its project is loaded).
int applyTextStyle(editor_model::EditorSession& session, int track, const editor_model::CaptionPreset& preset);

}  // namespace kestrova::inspectors

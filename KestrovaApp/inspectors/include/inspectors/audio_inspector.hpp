#pragma once
// The audio inspector's own arithmetic: fade steps and the mute switch.
#include "editor_model/editor_model.hpp"

#include <QUuid>

namespace kestrova::inspectors {

// The level at or below which a clip reads as muted.
inline constexpr double mutedAtDb = -59.5;

// Whether the Mute switch shows on for this level.
bool isMuted(double volumeDb);

// What the Mute switch stores: -60 dB when on, 0 dB when off (the level before
// muting is not remembered).
double muteVolumeDb(bool on);

// Moves the fade at the clip's start (`inEdge`) or end by `delta` seconds, kept
// between 0 and half the clip's length as the model holds it now; the other fade
// and every other clip stay. False, changing nothing, when no clip has the id or
// `delta` is not a finite number.
bool adjustFade(editor_model::EditorModel& model, const QUuid& id, bool inEdge, double delta);

}  // namespace kestrova::inspectors

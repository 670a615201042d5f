/*
 * Tests and picks the volumes for mute, and steps a clip's fade-in or fade-out through ClipSetter,
 * keeping it between 0 and half the clip's duration.
 */
#include "inspectors/audio_inspector.hpp"

#include "inspectors/clip_setter.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::inspectors {

bool isMuted(double volumeDb) { return volumeDb <= mutedAtDb; }

double muteVolumeDb(bool on) { return on ? -60.0 : 0.0; }

bool adjustFade(editor_model::EditorModel& model, const QUuid& id, bool inEdge, double delta) {
    if (!std::isfinite(delta)) return false;
    return ClipSetter(model).setClipVal(id, [inEdge, delta](editor_model::TimelineClip& clip) {
        auto& f = clip.edit();
        const double half = f.duration * 0.5;
        double& fade = inEdge ? f.fadeIn : f.fadeOut;
        double candidate = std::max(fade + delta, 0.0);
        // A stored fade that is not a number steps from 0.
        if (!std::isfinite(candidate)) candidate = std::max(delta, 0.0);
        // In a 4 s clip, a fade of 1.9 s stepped by 0.25 s stops at 2. A negative duration makes
        // half negative, which the next line turns into 0.
        if (half < candidate) candidate = half;
        if (!std::isfinite(candidate) || candidate < 0) candidate = 0;
        fade = candidate;
    });
}

}  // namespace kestrova::inspectors

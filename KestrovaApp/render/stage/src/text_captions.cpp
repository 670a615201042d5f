/*
 * Picks the text clips to show at a time and moves those of one track. Neither keeps state.
 */
#include "render/stage/text_captions.hpp"

namespace kestrova::render {

using editor_model::MediaKind;
using editor_model::TimelineClip;

QList<TimelineClip> captionsAt(const QList<TimelineClip>& clips, double playhead) {
    QList<TimelineClip> shown;
    for (const TimelineClip& c : clips) {
        if (c->kind == MediaKind::text && c->start <= playhead && playhead < c->start + c->duration) shown.append(c);
    }
    return shown;
}

void moveText(editor_model::EditorModel& model, int track, double x, double y) {
    QList<TimelineClip> clips = model.clips();
    QList<QUuid> changed;
    for (TimelineClip& c : clips) {
        if (c->kind != MediaKind::text || c->track != track) continue;
        // Clips already in place are not reported as changed. A drag held against the canvas edge
        // repeats the same clamped position, so setClips() is not called again.
        if (c->posX == x && c->posY == y) continue;
        auto& f = c.edit();
        f.posX = x;
        f.posY = y;
        changed.append(f.id);
    }
    if (!changed.isEmpty()) model.setClips(std::move(clips), std::move(changed));
}

}  // namespace kestrova::render

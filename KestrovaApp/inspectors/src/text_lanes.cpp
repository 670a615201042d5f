/*
 * Applies one change to all captions of a lane. The clip list is copied, the matching clips are
 * edited in the copy, and the result goes back to the model in one setClips call with the ids that
 * were written. The preset functions build on this, and the session overload also saves.
 */
#include "inspectors/text_lanes.hpp"

#include "editor_model/session/editor_session.hpp"

namespace kestrova::inspectors {

using editor_model::MediaKind;
using editor_model::TimelineClip;

int setTextStyleVal(editor_model::EditorModel& model, int track, const LaneChange& change) {
    if (!change) return 0;
    const QList<TimelineClip>& current = model.clips();
    QList<QUuid> written;
    QList<TimelineClip> clips;
    for (qsizetype i = 0; i < current.size(); ++i) {
        const TimelineClip& c = current[i];
        if (c->kind != MediaKind::text || c->track != track) continue;
        // Copied only once a caption is found, so a lane without captions costs a scan.
        if (written.isEmpty()) clips = current;
        // The copy keeps the order of the model's list, so the same index names the same clip in
        // both.
        auto& f = clips[i].edit();
        const QUuid id = f.id;
        change(f);
        // The id is what lists, selections and saves name the clip by.
        f.id = id;
        written.append(id);
    }
    if (written.isEmpty()) return 0;
    // Counted before the call because written is moved into it.
    const int count = static_cast<int>(written.size());
    model.setClips(std::move(clips), std::move(written));
    return count;
}

int applyTextStyle(editor_model::EditorModel& model, int track, const editor_model::CaptionPreset& preset) {
    return setTextStyleVal(model, track, [&preset](editor_model::TimelineClipFields& f) {
        f.color = preset.color;
        f.bgColor = preset.bg;
        f.bold = preset.bold;
    });
}

// Saves after the style is in the model, so the saved state includes it.
int applyTextStyle(editor_model::EditorSession& session, int track, const editor_model::CaptionPreset& preset) {
    const int count = applyTextStyle(session.model(), track, preset);
    session.saveNow();
    return count;
}

}  // namespace kestrova::inspectors

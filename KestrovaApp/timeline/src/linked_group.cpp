/*
 * Moves linked clips together during a drag. groupIds() gathers the ids, clampedDelta() limits the
 * shift so that no member passes zero, and applyGroupDelta() writes the new starts. The starts in
 * a DragGroup are those the shift is measured from, so a delta replaces the previous one and does
 * not add to it. dragEndTrack() turns the vertical movement into a track.
 */
#include "timeline/linked_group.hpp"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrova::timeline {

using editor_model::EditorModel;
using editor_model::TimelineClip;

// A missing or empty link means the clip stands alone; otherwise the ids come in the model's
// order.
QList<QUuid> groupIds(const EditorModel& model, const TimelineClip& clip) {
    if (!clip->linkId || clip->linkId->isEmpty()) return {clip->id};
    QList<QUuid> out;
    for (const auto& c : model.clips()) {
        if (c->linkId == clip->linkId) out.append(c->id);
    }
    return out;
}

// Limited by the earliest member, which keeps the distances: starts 5 and 2 with -4 give -2, so
// they land on 3 and 0. An empty group allows no negative shift.
double clampedDelta(const DragGroup& group, double delta) {
    if (group.empty()) return std::max(delta, 0.0);
    double earliest = group.front().second;
    for (const auto& [id, start] : group) earliest = std::min(earliest, start);
    return std::max(delta, -earliest);
}

void applyGroupDelta(EditorModel& model, const DragGroup& group, double delta) {
    if (group.empty() || !std::isfinite(delta)) return;
    // A drag step: each member is found by its id, and only the members that move
    // are replaced, in one change. Of two entries for one id the last one counts.
    QList<TimelineClip> moved;
    QSet<QUuid> seen;
    // Walking backwards meets the last entry for an id first; prepending then restores the group's
    // order.
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        const auto& [id, start] = *it;
        if (seen.contains(id)) continue;
        seen.insert(id);
        const TimelineClip* current = model.clipById(id);
        if (current == nullptr) continue;
        // Holds even if the caller did not clamp the delta first.
        const double to = std::max(start + delta, 0.0);
        if ((*current)->start == to) continue;
        TimelineClip clip = *current;
        clip.edit().start = to;
        moved.prepend(std::move(clip));
    }
    if (!moved.isEmpty()) model.updateClips(moved);
}

// Rounds to the nearest row: with a height of 49 the pitch is 50, so 80 down is 1.6 and moves 2
// tracks. The result runs from 0 up to and including the upper bound.
int dragEndTrack(int baseTrack, double dy, double trackH, int familyRows) {
    const double pitch = trackH + 1;
    double steps = std::isfinite(dy) && pitch > 0 ? std::round(dy / pitch) : 0;
    // Keeps the later integer cast in range for extreme distances.
    steps = std::clamp(steps, -1e6, 1e6);
    const int highest = std::min(familyRows, EditorModel::maxLane);
    const long long track = static_cast<long long>(baseTrack) + static_cast<long long>(steps);
    return static_cast<int>(std::min<long long>(highest, std::max<long long>(track, 0)));
}

}  // namespace kestrova::timeline

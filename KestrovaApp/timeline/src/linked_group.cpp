#include "timeline/linked_group.hpp"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace kestrova::timeline {

using editor_model::EditorModel;
using editor_model::TimelineClip;

QList<QUuid> groupIds(const EditorModel& model, const TimelineClip& clip) {
    if (!clip->linkId || clip->linkId->isEmpty()) return {clip->id};
    QList<QUuid> out;
    for (const auto& c : model.clips()) {
        if (c->linkId == clip->linkId) out.append(c->id);
    }
    return out;
}

double clampedDelta(const DragGroup& group, double delta) {
    if (group.empty()) return std::max(delta, 0.0);
    double earliest = group.front().second;
    for (const auto& [id, start] : group) earliest = std::min(earliest, start);
    return std::max(delta, -earliest);
}

void applyGroupDelta(EditorModel& model, const DragGroup& group, double delta) {
    if (group.empty() || !std::isfinite(delta)) return;
    // A drag step: the places are found by reading the list, so only a step that
    // moves something copies it.
    QList<std::pair<qsizetype, double>> moves;
    const QList<TimelineClip>& current = model.clips();
    constexpr std::size_t fewMembers = 8;
    QHash<QUuid, double> wanted;
    if (group.size() > fewMembers) {
        for (const auto& [id, start] : group) wanted.insert(id, std::max(start + delta, 0.0));
    }
    for (qsizetype i = 0; i < current.size(); ++i) {
        const auto& c = *current[i];
        std::optional<double> to;
        if (group.size() > fewMembers) {
            if (auto it = wanted.constFind(c.id); it != wanted.cend()) to = *it;
        } else {
            // The last entry for an id wins, as in the table of many members.
            for (const auto& [id, start] : group) {
                if (id == c.id) to = std::max(start + delta, 0.0);
            }
        }
        if (to && c.start != *to) moves.append({i, *to});
    }
    if (moves.isEmpty()) return;
    auto clips = current;
    QList<QUuid> changed;
    changed.reserve(moves.size());
    for (const auto& [at, start] : std::as_const(moves)) {
        clips[at].edit().start = start;
        changed.append(clips[at]->id);
    }
    model.setClips(std::move(clips), std::move(changed));
}

int dragEndTrack(int baseTrack, double dy, double trackH, int familyRows) {
    const double pitch = trackH + 1;
    double steps = std::isfinite(dy) && pitch > 0 ? std::round(dy / pitch) : 0;
    steps = std::clamp(steps, -1e6, 1e6);
    const int highest = std::min(familyRows, EditorModel::maxLane);
    const long long track = static_cast<long long>(baseTrack) + static_cast<long long>(steps);
    return static_cast<int>(std::min<long long>(highest, std::max<long long>(track, 0)));
}

}  // namespace kestrova::timeline

#include "timeline/linked_group.hpp"

#include <QHash>

#include <algorithm>
#include <cmath>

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
    QHash<QUuid, double> wanted;
    for (const auto& [id, start] : group) wanted.insert(id, std::max(start + delta, 0.0));
    auto clips = model.clips();
    QList<QUuid> changed;
    for (auto& clip : clips) {
        auto it = wanted.constFind(clip->id);
        if (it == wanted.cend() || clip->start == *it) continue;
        clip.edit().start = *it;
        changed.append(clip->id);
    }
    if (!changed.isEmpty()) model.setClips(std::move(clips), std::move(changed));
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

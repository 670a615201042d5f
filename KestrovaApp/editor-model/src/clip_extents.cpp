#include "editor_model/clip_extents.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::editor_model {
namespace {

void count(std::map<int, qsizetype>& lanes, int lane, qsizetype by) {
    auto it = lanes.try_emplace(lane, 0).first;
    it->second += by;
    if (it->second <= 0) lanes.erase(it);
}

}  // namespace

void ClipExtents::ensure(const QList<TimelineClip>& clips) {
    // A count that differs means a change went unreported: read again rather than trust.
    if (known_ && count_ == clips.size()) return;
    forget();
    known_ = true;
    for (const TimelineClip& clip : clips) added(clip);
}

double ClipExtents::end(const QList<TimelineClip>& clips) {
    ensure(clips);
    return ends_.empty() ? 0.0 : std::max(0.0, *ends_.rbegin());
}

int ClipExtents::highestLane(const QList<TimelineClip>& clips, bool audio) {
    ensure(clips);
    const auto& lanes = audio ? audioLanes_ : videoLanes_;
    return lanes.empty() ? -1 : std::max(-1, lanes.rbegin()->first);
}

void ClipExtents::added(const TimelineClip& clip) {
    if (!known_) return;
    const double e = clip->start + clip->duration;
    // Not a number has no place in an ordered set.
    if (!std::isnan(e)) ends_.insert(e);
    count(clip->kind == MediaKind::audio ? audioLanes_ : videoLanes_, clip->track, 1);
    ++count_;
}

void ClipExtents::removed(const TimelineClip& clip) {
    if (!known_) return;
    const double e = clip->start + clip->duration;
    if (!std::isnan(e)) {
        const auto it = ends_.find(e);
        if (it == ends_.end()) {
            // Not a clip it counted: its counts can no longer be trusted.
            forget();
            return;
        }
        ends_.erase(it);
    }
    auto& lanes = clip->kind == MediaKind::audio ? audioLanes_ : videoLanes_;
    if (!lanes.contains(clip->track)) {
        forget();
        return;
    }
    count(lanes, clip->track, -1);
    --count_;
}

void ClipExtents::replaced(const TimelineClip& before, const TimelineClip& after) {
    removed(before);
    added(after);
}

void ClipExtents::forget() {
    ends_.clear();
    videoLanes_.clear();
    audioLanes_.clear();
    count_ = 0;
    known_ = false;
}

}  // namespace kestrova::editor_model

/*
 * Pulls a time to the nearest of time zero, the playhead, clip edges and markers, if one is close
 * enough. A candidate must be strictly nearer than the best so far, so the one considered earlier
 * wins a tie. Clip edges come from the prepared index when the context has one, otherwise from a
 * walk over the clips.
 */
#include "timeline/snap_time.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrova::timeline {

double snapTime(double t, const SnapContext& context, const QSet<QUuid>& exclude) {
    if (!context.enabled || context.model == nullptr || !std::isfinite(t) || !(context.pxPerSec > 0)) return t;
    double best = t;
    // The screen distance becomes seconds, so doubling the zoom halves the reach in time.
    double reach = snapDistancePoints / context.pxPerSec;
    auto consider = [&](double c) {
        const double d = std::abs(c - t);
        if (d < reach) {
            best = c;
            reach = d;
        }
    };
    consider(0);
    consider(context.playhead);
    if (context.edges != nullptr) {
        // The reach has already shrunk to the best of zero and the playhead, so only a nearer edge
        // can come back.
        if (const auto found = context.edges->nearest(t, reach, exclude); found && found->distance < reach) {
            best = found->time;
            reach = found->distance;
        }
        for (const auto& marker : context.model->markers()) consider(marker.time);
        return best;
    }
    // A dragged group is a handful of clips: comparing ids beats hashing each one.
    constexpr qsizetype fewIds = 8;
    std::array<QUuid, fewIds> few{};
    const bool small = exclude.size() <= fewIds;
    if (small) std::copy(exclude.begin(), exclude.end(), few.begin());
    const auto fewEnd = few.begin() + (small ? exclude.size() : 0);
    for (const auto& clip : context.model->clips()) {
        const auto& c = *clip;
        const bool left = small ? std::find(few.begin(), fewEnd, c.id) != fewEnd : exclude.contains(c.id);
        // Excluded clips offer no edges, so a dragged clip does not snap to itself.
        if (left) continue;
        consider(c.start);
        consider(c.start + c.duration);
    }
    for (const auto& marker : context.model->markers()) consider(marker.time);
    return best;
}

}  // namespace kestrova::timeline

#include "timeline/snap_time.hpp"

#include <cmath>

namespace kestrova::timeline {

double snapTime(double t, const SnapContext& context, const QSet<QUuid>& exclude) {
    if (!context.enabled || context.model == nullptr || !std::isfinite(t) || !(context.pxPerSec > 0)) return t;
    double best = t;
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
    const bool excluding = !exclude.isEmpty();
    for (const auto& clip : context.model->clips()) {
        if (excluding && exclude.contains(clip->id)) continue;
        consider(clip->start);
        consider(clip->start + clip->duration);
    }
    for (const auto& marker : context.model->markers()) consider(marker.time);
    return best;
}

}  // namespace kestrova::timeline

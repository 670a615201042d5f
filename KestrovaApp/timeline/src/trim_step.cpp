/*
 * Works out a trimmed clip from the base clip and the total drag distance. The distance becomes
 * seconds, is limited, snapped, then limited again because a snap may land outside the allowed
 * range. One timeline second uses k seconds of source.
 */
#include "timeline/trim_step.hpp"

#include <algorithm>

namespace kestrova::timeline {

TrimmedClip trimStep(const TrimInput& in, const std::function<double(double)>& snap) {
    const double S = in.base.start;
    const double U = in.base.sourceIn;
    const double V = in.base.duration;
    const double k = in.speed;
    // With a negative media duration, the source is taken to end where the base clip does.
    const double L = in.mediaDuration >= 0 ? in.mediaDuration : U + V * k;
    const double dt = in.dx / in.pxPerSec;
    const double minLength = shortestTrimmedClip;
    TrimmedClip out{S, U, V};
    if (in.base.left) {
        // The shift s of the leading edge; the trailing edge stays.
        const double sourceRoom = in.reverse ? (L - U - V * k) / k : U / k;
        const double lo = std::max(-sourceRoom, -S);
        const double hi = V - minLength;
        auto clamp = [&](double s) { return std::max(std::min(hi, s), lo); };
        double s = clamp(dt);
        s = clamp(snap(S + s) - S);
        out.start = S + s;
        out.sourceIn = in.reverse ? U : U + s * k;
        out.duration = V - s;
        return out;
    }
    const double longest = in.reverse ? V + U / k : (L - U) / k;
    auto clamp = [&](double d) { return std::max(std::min(longest, d), minLength); };
    double d = clamp(V + dt);
    d = clamp(snap(S + d) - S);
    out.duration = d;
    // Growing a reversed clip by 1 s at speed 2 moves sourceIn back by 2 s.
    if (in.reverse) out.sourceIn = U - (d - V) * k;
    return out;
}

}  // namespace kestrova::timeline

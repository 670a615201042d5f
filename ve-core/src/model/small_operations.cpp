/*
 * Gathers short, independent operations on the model: clipping and merging time ranges, placing a
 * keyframe, naming a transition, testing a text mask and emptying the clipboard. They share no
 * state; each works only on its arguments or its own object.
 */
#include <algorithm>
#include <cmath>

#include "ve_core/clipboard.hpp"
#include "ve_core/keep_ranges.hpp"
#include "ve_core/keyframe.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/transition.hpp"

namespace ve_core {

std::vector<KeepRange> intersect_keep_ranges(const std::vector<KeepRange>& ranges, double start, double end) {
    // An empty or reversed window gives an empty list, unlike a valid window that no range
    // touches, which gives the window itself below.
    if (start >= end) return {};
    std::vector<KeepRange> kept;
    for (const KeepRange& r : ranges) {
        const double s = std::fmax(r.first, start);
        const double e = std::fmin(r.second, end);
        // Drops ranges that lie outside the window or merely touch its edge.
        if (e > s) kept.emplace_back(s, e);
    }
    // No overlap means the whole window is kept, so callers can't tell this from a single range
    // that covers it.
    if (kept.empty()) return {KeepRange{start, end}};
    // Merging compares each range only with the last merged one, which works only if starts are in
    // order.
    std::stable_sort(kept.begin(), kept.end(), [](const KeepRange& a, const KeepRange& b) { return a.first < b.first; });
    std::vector<KeepRange> merged;
    for (const KeepRange& r : kept) {
        // The small tolerance joins ranges split by rounding. With (0, 4) and (3, 8) in a window
        // from 1 to 6, clipping gives (1, 4) and (3, 6), which merge into (1, 6).
        if (!merged.empty() && r.first <= merged.back().second + 1e-6) {
            // Takes the larger end, since a range may lie wholly inside the previous one.
            merged.back().second = std::fmax(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

void KeyframeTrack::set_keyframe(std::vector<Keyframe>& keyframes, Keyframe k) {
    // Replaces rather than adds when times nearly match: setting 1.0005 removes a keyframe at 1.0.
    // All entries within the tolerance go, not just the nearest.
    std::erase_if(keyframes, [&](const Keyframe& old) { return std::fabs(old.time - k.time) <= 0.001; });
    // Inserting before the first later keyframe keeps an ordered list ordered; if none is later,
    // the new one goes to the end.
    auto later = std::find_if(keyframes.begin(), keyframes.end(), [&](const Keyframe& old) { return old.time > k.time; });
    keyframes.insert(later, k);
}

std::string_view xfade_transition_name(const Transition& t) {
    static constexpr std::string_view wipe[] = {"wipeleft", "wiperight", "wipeup", "wipedown"};
    static constexpr std::string_view slide[] = {"slideleft", "slideright", "slideup", "slidedown"};
    static constexpr std::string_view push[] = {"pushleft", "pushright", "pushup", "pushdown"};
    const auto raw = static_cast<std::size_t>(t.direction);
    // Keeps the table index in range: a direction value outside 0 to 3 uses the first entry.
    const std::size_t d = raw < 4 ? raw : 0;
    switch (t.transition_type) {
        case TransitionKind::CrossDissolve:
        case TransitionKind::Fade: return "fade";
        case TransitionKind::Wipe: return wipe[d];
        case TransitionKind::Slide: return slide[d];
        case TransitionKind::Push: return push[d];
        case TransitionKind::Zoom: return "zoomin";
        case TransitionKind::Iris: return "circleopen";
    }
    // Reached only if the stored value matches no enumerator listed above.
    return "fade";
}

bool TextMask::has_polygon() const {
    // Two points enclose no area, so a mask with only shorter polygons counts as having none.
    return std::any_of(polygons.begin(), polygons.end(), [](const MaskPolygon& p) { return p.size() >= 3; });
}

void Clipboard::clear() {
    video_clips.clear();
    audio_clips.clear();
    text_clips.clear();
    // The origin and the cut flag belong to the clips just removed, so they are reset with them
    // and can't carry over to the next contents.
    origin = 0.0;
    is_cut = false;
}

}  // namespace ve_core

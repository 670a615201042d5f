/*
 * Keeps the start and end times of the clips sorted, so the edge nearest to a time is found by a
 * binary search and a short walk. build() copies the times out of the model, so it must run again
 * after clips change for nearest() to see them.
 */
#include "timeline/snap_edges.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrova::timeline {

void SnapEdges::build(const editor_model::EditorModel& model) {
    const auto& clips = model.clips();
    clips_ = static_cast<std::size_t>(clips.size());
    edges_.clear();
    edges_.reserve(2 * clips_);
    // Model order is kept beside the time because std::sort may reorder equal times. Clip n owns
    // 2n for its start and 2n + 1 for its end, even if one of them is dropped.
    std::uint64_t order = 0;
    for (const auto& clip : clips) {
        const auto& c = *clip;
        // An edge that is not finite is never near anything.
        const double start = c.start;
        const double end = c.start + c.duration;
        if (std::isfinite(start)) edges_.push_back(Edge{start, order, c.id});
        if (std::isfinite(end)) edges_.push_back(Edge{end, order + 1, c.id});
        order += 2;
    }
    std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.time < b.time; });
}

std::optional<SnapEdges::Found> SnapEdges::nearest(double t, double reach, const QSet<QUuid>& exclude) const {
    if (!std::isfinite(t) || !(reach > 0) || !std::isfinite(reach)) return std::nullopt;
    // The window is wider than the reach so that rounding at its bounds loses no edge;
    // the distance test below is the walk's own.
    const double from = t - 2 * reach;
    const double to = t + 2 * reach;
    auto it = std::lower_bound(edges_.begin(), edges_.end(), from,
                               [](const Edge& e, double time) { return e.time < time; });
    constexpr qsizetype fewIds = 8;
    std::array<QUuid, fewIds> few{};
    const bool small = exclude.size() <= fewIds;
    if (small) std::copy(exclude.begin(), exclude.end(), few.begin());
    // Only the filled part of the array is searched; the null ids behind it must not count as
    // excluded.
    const auto fewEnd = few.begin() + (small ? exclude.size() : 0);

    const Edge* best = nullptr;
    double bestDistance = reach;
    for (; it != edges_.end() && it->time <= to; ++it) {
        const double d = std::abs(it->time - t);
        // On equal distances the lower order wins: for t 5, an edge at 6 with order 0 replaces one
        // at 4 with order 3. An edge exactly at the reach is not taken.
        if (d > bestDistance || (d == bestDistance && (best == nullptr || it->order > best->order))) continue;
        if (!(d < reach)) continue;
        const bool left = small ? std::find(few.begin(), fewEnd, it->id) != fewEnd : exclude.contains(it->id);
        if (left) continue;
        best = &*it;
        bestDistance = d;
    }
    if (best == nullptr) return std::nullopt;
    return Found{best->time, bestDistance};
}

}  // namespace kestrova::timeline

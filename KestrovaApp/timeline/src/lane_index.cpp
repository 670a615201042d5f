#include "timeline/lane_index.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrova::timeline {

LaneIndex::LaneIndex(const std::vector<LaneSpan>& spans) {
    order_.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (std::isfinite(spans[i].x) && std::isfinite(spans[i].x + spans[i].width)) order_.push_back(i);
    }
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return spans[a].x < spans[b].x; });
    starts_.reserve(order_.size());
    ends_.reserve(order_.size());
    maxEnd_.reserve(order_.size());
    double runningMax = -INFINITY;
    for (std::size_t pos : order_) {
        starts_.push_back(spans[pos].x);
        ends_.push_back(spans[pos].x + spans[pos].width);
        runningMax = std::max(runningMax, ends_.back());
        maxEnd_.push_back(runningMax);
    }
}

std::vector<std::size_t> LaneIndex::query(double from, double to) const {
    std::vector<std::size_t> out;
    if (!(from <= to)) return out;
    // Spans starting after `to` cannot meet; before the first whose running end
    // reaches `from`, none can either.
    const auto stop = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), to) - starts_.begin());
    const auto begin = static_cast<std::size_t>(std::lower_bound(maxEnd_.begin(), maxEnd_.end(), from) - maxEnd_.begin());
    for (std::size_t i = begin; i < stop; ++i) {
        if (ends_[i] >= from) out.push_back(order_[i]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestrova::timeline

/*
 * Finds the spans of a row that meet a range without looking at all of them. Four arrays run in
 * parallel, sorted by start: the caller's position, the start, the end, and the largest end so
 * far. That running maximum does not decrease, so query() can search it by bisection although the
 * ends themselves are unsorted. move() shifts one span and must leave the arrays as a fresh build
 * would.
 */
#include "timeline/lane_index.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrova::timeline {

LaneIndex::LaneIndex(const std::vector<LaneSpan>& spans) {
    order_.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // A skipped span keeps its position number, so the results still match the caller's list.
        if (finite(spans[i])) order_.push_back(i);
    }
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return spans[a].x < spans[b].x; });
    starts_.reserve(order_.size());
    ends_.reserve(order_.size());
    maxEnd_.reserve(order_.size());
    double runningMax = -INFINITY;
    // Spans 0 to 10, 2 to 5 and 6 to 7 have ends 10, 5, 7 and running ends 10, 10, 10.
    for (std::size_t pos : order_) {
        starts_.push_back(spans[pos].x);
        ends_.push_back(spans[pos].x + spans[pos].width);
        runningMax = std::max(runningMax, ends_.back());
        maxEnd_.push_back(runningMax);
    }
}

void LaneIndex::move(std::size_t pos, LaneSpan span) {
    // Ranks follow start, then position (what a stable sort of the positions gives).
    std::size_t changedFrom = order_.size();
    // A linear search, as the array is sorted by start and not by position. A span that was left
    // out for not being finite is simply not found, and can enter below.
    const auto old = std::find(order_.begin(), order_.end(), pos);
    if (old != order_.end()) {
        const auto rank = static_cast<std::size_t>(old - order_.begin());
        order_.erase(old);
        starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(rank));
        ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(rank));
        maxEnd_.erase(maxEnd_.begin() + static_cast<std::ptrdiff_t>(rank));
        changedFrom = rank;
    }
    if (finite(span)) {
        // The first rank with an equal or later start; the loop then steps past equal starts of
        // lower positions.
        std::size_t rank = static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), span.x) - starts_.begin());
        while (rank < order_.size() && starts_[rank] == span.x && order_[rank] < pos) ++rank;
        const auto at = static_cast<std::ptrdiff_t>(rank);
        order_.insert(order_.begin() + at, pos);
        starts_.insert(starts_.begin() + at, span.x);
        ends_.insert(ends_.begin() + at, span.x + span.width);
        // A placeholder that keeps the arrays equally long; the final pass writes the real value.
        maxEnd_.insert(maxEnd_.begin() + at, 0.0);
        // The smaller of the old and new rank: everything from there on may have a different
        // running end.
        changedFrom = std::min(changedFrom, rank);
    }
    runMaxFrom(changedFrom);
}

void LaneIndex::runMaxFrom(std::size_t rank) {
    // Goes on from the rank before, whose value is still right, and starts afresh at rank 0.
    double runningMax = rank == 0 || rank > maxEnd_.size() ? -INFINITY : maxEnd_[rank - 1];
    for (std::size_t i = rank; i < ends_.size(); ++i) {
        runningMax = std::max(runningMax, ends_[i]);
        maxEnd_[i] = runningMax;
    }
}

// Touching counts as meeting at both ends. A NaN bound or a reversed range gives an empty result.
std::vector<std::size_t> LaneIndex::query(double from, double to) const {
    std::vector<std::size_t> out;
    if (!(from <= to)) return out;
    // Spans starting after `to` cannot meet; before the first whose running end
    // reaches `from`, none can either.
    const auto stop = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), to) - starts_.begin());
    const auto begin = static_cast<std::size_t>(std::lower_bound(maxEnd_.begin(), maxEnd_.end(), from) - maxEnd_.begin());
    for (std::size_t i = begin; i < stop; ++i) {
        // The running end may come from an earlier, longer span, so each end is still checked:
        // with ends 10, 5, 7 a query from 8 to 9 scans all three and keeps the first.
        if (ends_[i] >= from) out.push_back(order_[i]);
    }
    // Back from start order to the caller's order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestrova::timeline

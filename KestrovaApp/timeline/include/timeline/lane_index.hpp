#pragma once
// The clip bodies of one row, indexed for window queries: starts sorted, with the
// running maximum of ends, so a query costs O(log n + k).
#include <cmath>
#include <cstddef>
#include <vector>

namespace kestrova::timeline {

struct LaneSpan {
    double x = 0;      // left edge, content points
    double width = 0;  // so the body covers [x, x + width]
};

class LaneIndex {
public:
    LaneIndex() = default;
    explicit LaneIndex(const std::vector<LaneSpan>& spans);

    // Positions (in the order given to the constructor) of the spans meeting
    // [from, to], ascending. Spans with a non-finite edge are never found.
    std::vector<std::size_t> query(double from, double to) const;
    // The span at position `pos` now covers `span`: the index answers as one built
    // from the changed spans would, without sorting them again.
    void move(std::size_t pos, LaneSpan span);
    std::size_t size() const { return order_.size(); }

private:
    static bool finite(const LaneSpan& span) { return std::isfinite(span.x) && std::isfinite(span.x + span.width); }
    void runMaxFrom(std::size_t rank);

    std::vector<std::size_t> order_;  // positions sorted by start
    std::vector<double> starts_;      // in that order
    std::vector<double> ends_;        // in that order
    std::vector<double> maxEnd_;      // running maximum of ends_
};

}  // namespace kestrova::timeline

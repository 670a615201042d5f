#pragma once
// Rows that wrap: children keep their ideal sizes and are placed from the leading
// edge, a new row starting when the next child would pass the trailing edge.
#include <span>
#include <vector>

namespace kestrova::shell::uikit {

struct FlowSize {
    double width = 0;
    double height = 0;

    friend constexpr bool operator==(const FlowSize&, const FlowSize&) = default;
};

struct FlowPoint {
    double x = 0;
    double y = 0;

    friend constexpr bool operator==(const FlowPoint&, const FlowPoint&) = default;
};

struct FlowSpacing {
    double spacing = 0;      // between neighbours in a row
    double lineSpacing = 0;  // between rows
};

// The size the children ask for in `availableWidth` (positive infinity when the
// width is open). A child first in its row never wraps, even when too wide.
FlowSize flowMeasure(std::span<const FlowSize> children, double availableWidth, FlowSpacing spacing);

// The top-leading corner of each child inside bounds starting at `origin` and
// `width` wide; the same wrapping test as flowMeasure, so both see the same rows.
void flowPlace(std::span<const FlowSize> children, FlowPoint origin, double width, FlowSpacing spacing,
               std::span<FlowPoint> out);
std::vector<FlowPoint> flowPlace(std::span<const FlowSize> children, FlowPoint origin, double width,
                                 FlowSpacing spacing);

}  // namespace kestrova::shell::uikit

/*
 * Lays children out left to right in rows, starting a new row when the next child would pass the
 * width. Measuring and placing walk the children separately with the same wrap rule, so a change
 * to one must be made in the other.
 */
#include "shell/uikit/flow.hpp"

#include <algorithm>

namespace kestrova::shell::uikit {

FlowSize flowMeasure(std::span<const FlowSize> children, double availableWidth, FlowSpacing spacing) {
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const FlowSize& child : children) {
        // The first child of a row never wraps, so one wider than the width gets a row to itself
        // and no empty row.
        if (x > 0 && x + child.width > availableWidth) {
            widest = std::max(widest, x - spacing.spacing);
            y += rowHeight + spacing.lineSpacing;
            x = 0;
            rowHeight = 0;
        }
        rowHeight = std::max(rowHeight, child.height);
        x += child.width + spacing.spacing;
    }
    // x ends one gap past the last child. With no children that is negative, and widest, still 0,
    // wins.
    return {std::min(std::max(widest, x - spacing.spacing), availableWidth), y + rowHeight};
}

void flowPlace(std::span<const FlowSize> children, FlowPoint origin, double width, FlowSpacing spacing,
               std::span<FlowPoint> out) {
    double maxX = origin.x + width;
    double x = origin.x, y = origin.y, rowHeight = 0;
    // An output shorter than the children limits how many are placed.
    std::size_t n = std::min(children.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) {
        const FlowSize& child = children[i];
        if (x > origin.x && x + child.width > maxX) {
            x = origin.x;
            y += rowHeight + spacing.lineSpacing;
            rowHeight = 0;
        }
        out[i] = {x, y};
        rowHeight = std::max(rowHeight, child.height);
        x += child.width + spacing.spacing;
    }
}

std::vector<FlowPoint> flowPlace(std::span<const FlowSize> children, FlowPoint origin, double width,
                                 FlowSpacing spacing) {
    std::vector<FlowPoint> out(children.size());
    flowPlace(children, origin, width, spacing, out);
    return out;
}

}  // namespace kestrova::shell::uikit

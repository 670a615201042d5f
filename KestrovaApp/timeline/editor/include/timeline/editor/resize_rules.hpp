#pragma once

namespace kestrova::timeline {

// Which side panel a vertical resize handle sizes.
enum class PanelSide { left, right };

inline constexpr double minSidePanelWidth = 220;
inline constexpr double maxSidePanelWidth = 520;
inline constexpr double minTimelineHeight = 180;
inline constexpr double maxTimelineHeight = 560;

// The width of a side panel after a drag of `dx` points from `base`: the left
// panel grows with the drag, the right one against it, held within 220 ... 520.
// A translation that is not a finite number moves nothing.
double sideWidthAfterDrag(double base, double dx, PanelSide side);
// The timeline's height after a vertical drag of `dy` points from `base`: dragging
// up makes it taller, held within 180 ... 560.
double timelineHeightAfterDrag(double base, double dy);

}  // namespace kestrova::timeline

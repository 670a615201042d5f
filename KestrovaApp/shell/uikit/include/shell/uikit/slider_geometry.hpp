#pragma once
// Where the knobs of the kit's sliders and picker tracks sit, and what a drag means.

namespace kestrova::shell::uikit {

// The filled fraction of a slider over lower…upper: clamped to 0…1, and 0 for a
// value that is not a number. An empty range counts as 0.0001 wide.
double sliderFraction(double value, double lower, double upper);

// The value a drag at `x` across a strip `width` wide sets; never snapped.
double sliderValueAt(double x, double width, double lower, double upper);

// The leading edge of the 13-wide slider knob, kept inside the strip.
double sliderKnobLeading(double width, double fraction);

// The centre of a picker track's 16-wide knob, kept inside the track.
double trackKnobCentre(double width, double knob);

// A drag on a picker track or square: x / width clamped to 0…1.
double dragFraction(double x, double width);

}  // namespace kestrova::shell::uikit

/*
 * Turns slider values into positions and drags back into values. The same minimum span serves both
 * directions, so an empty range never divides by zero.
 */
#include "shell/uikit/slider_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::shell::uikit {
namespace {
constexpr double minimumSpan = 0.0001;
constexpr double sliderKnob = 13;
constexpr double trackKnobHalf = 8;
}  // namespace

double sliderFraction(double value, double lower, double upper) {
    double span = std::max(upper - lower, minimumSpan);
    double fraction = (value - lower) / span;
    if (std::isnan(fraction) || fraction < 0) return 0;
    if (fraction > 1) return 1;
    return fraction;
}

double dragFraction(double x, double width) {
    // Written as a negation so that a NaN width also gives 0.
    if (!(width > 0)) return 0;
    double f = x / width;
    if (std::isnan(f)) return 0;
    return std::clamp(f, 0.0, 1.0);
}

double sliderValueAt(double x, double width, double lower, double upper) {
    double span = std::max(upper - lower, minimumSpan);
    return lower + dragFraction(x, width) * span;
}

double sliderKnobLeading(double width, double fraction) {
    // At width 100 and fraction 1 the edge would be 93.5 and is held at 87. Below width 13 the
    // result is negative.
    return std::min(std::max(width * fraction - sliderKnob / 2, 0.0), width - sliderKnob);
}

double trackKnobCentre(double width, double knob) {
    // At width 100 the centre stays within 8…92.
    return std::min(std::max(width * knob, trackKnobHalf), width - trackKnobHalf);
}

}  // namespace kestrova::shell::uikit

/*
 * Computes the timeline's zoom for step buttons and a logarithmic slider, clamping it between the
 * shared minimum and maximum. Equal slider distances multiply the zoom by equal factors, and
 * sliderFromZoom inverts zoomFromSlider.
 */
#include "timeline/zoom_steps.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::timeline {
namespace {

constexpr double buttonFactor = 1.5;
const double sliderSpan = std::log(maxPxPerSec / minPxPerSec);

}  // namespace

std::optional<double> zoomIn(double pxPerSec) {
    if (!std::isfinite(pxPerSec)) return std::nullopt;
    return std::clamp(pxPerSec * buttonFactor, minPxPerSec, maxPxPerSec);
}

std::optional<double> zoomOut(double pxPerSec) {
    if (!std::isfinite(pxPerSec)) return std::nullopt;
    return std::clamp(pxPerSec / buttonFactor, minPxPerSec, maxPxPerSec);
}

std::optional<double> zoomFromSlider(double position) {
    if (!std::isfinite(position)) return std::nullopt;
    const double v = std::clamp(position, 0.0, 1.0);
    return std::clamp(minPxPerSec * std::pow(maxPxPerSec / minPxPerSec, v), minPxPerSec, maxPxPerSec);
}

double sliderFromZoom(double pxPerSec) {
    // NaN and infinity show as the slider's lower end, as this function has no empty result to
    // return.
    if (!std::isfinite(pxPerSec)) return 0;
    return std::clamp(std::log(std::clamp(pxPerSec, minPxPerSec, maxPxPerSec) / minPxPerSec) / sliderSpan, 0.0, 1.0);
}

}  // namespace kestrova::timeline

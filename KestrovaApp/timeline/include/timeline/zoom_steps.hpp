#pragma once
// The zoom's writers: buttons step by 1.5, the slider maps 0...1 onto 2...600
// points per second exponentially. Each gives a finite value within the limits,
// or none for input that is not a number.
#include <optional>

namespace kestrova::timeline {

inline constexpr double minPxPerSec = 2;
inline constexpr double maxPxPerSec = 600;

std::optional<double> zoomIn(double pxPerSec);
std::optional<double> zoomOut(double pxPerSec);
std::optional<double> zoomFromSlider(double position);
// The slider's position for a zoom, within 0...1.
double sliderFromZoom(double pxPerSec);

}  // namespace kestrova::timeline

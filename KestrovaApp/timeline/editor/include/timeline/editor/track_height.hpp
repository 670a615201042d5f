#pragma once
#include <string_view>

namespace kestrova::timeline {

// The height of one timeline row for the track-height preference: "compact" and
// "tall" scale the normal 58 points; any other text is normal.
double trackHeightFor(std::string_view preference);

}  // namespace kestrova::timeline

#pragma once
// How many frames a scene of `seconds` gets at the recording rate: the nearest whole
// number (halves away from zero), at least one.
#include <cstdint>

namespace kestrova::demos {

inline constexpr int sceneFrameRate = 12;

std::int64_t sceneFrameCount(double seconds);

}  // namespace kestrova::demos

#pragma once
// How a 64-bit number becomes a model's 32-bit float, wherever one is read.
#include <cfloat>
#include <cmath>

namespace ve_core {

// The nearest float; a finite value beyond the 32-bit range becomes the largest
// finite float of its sign (so the value stays writable as JSON). NaN and the
// infinities stay what they are.
inline float narrow_f32(double d) {
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) return std::signbit(d) ? -FLT_MAX : FLT_MAX;
    return static_cast<float>(d);
}

}  // namespace ve_core

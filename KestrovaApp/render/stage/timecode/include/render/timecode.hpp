#pragma once

#include <string>

namespace kestrova::render {

// Seconds as "m:ss.hh": minutes, seconds and hundredths, the hundredths rounded
// half away from zero. Negative values and NaN read 0:00.00; +infinity and every
// value of 10^12 s or more read as 10^12 s, so no integer overflows.
std::string timecode(double seconds);

}  // namespace kestrova::render

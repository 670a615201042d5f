#include "render/timecode.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace kestrova::render {

namespace {
// Far beyond any timeline, yet its hundredths fit a 64-bit integer with room to spare.
constexpr double longestTime = 1e12;
}  // namespace

std::string timecode(double seconds) {
    // NaN fails every comparison, so it lands on 0 here.
    double s = seconds > 0 ? seconds : 0.0;
    if (s > longestTime) s = longestTime;
    const auto hundredths = static_cast<std::int64_t>(std::round(s * 100));
    return fmt::format("{}:{:02}.{:02}", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
}

}  // namespace kestrova::render

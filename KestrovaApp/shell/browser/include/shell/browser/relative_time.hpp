#pragma once
// How long ago a time was, in the card's short English words.
#include "ve_core/wall_clock.hpp"

#include <cstdint>
#include <string>

namespace kestrova::shell::browser {

// "just now" below 1; else the largest unit that counts at least one whole step of
// now - seconds: "30 sec. ago", "5 min. ago", "2 hr. ago", "1 day ago", "3 days ago",
// "N wk. ago", "N mo. ago" (30 days), "N yr. ago" (365 days); "in 5 min." for a
// time ahead of now; "0 sec. ago" when they are equal.
std::string relativeTime(std::int64_t seconds, std::int64_t now);

// The same against a clock (the system's by default).
std::string relativeTime(std::int64_t seconds, const ve_core::WallClock& clock = ve_core::system_wall_clock());

}  // namespace kestrova::shell::browser

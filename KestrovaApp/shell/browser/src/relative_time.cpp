/*
 * Turns a Unix time in seconds into short English such as "5 min. ago" or "in 2 days". The
 * distance from now is held as an unsigned amount plus a direction, then counted in the largest
 * unit that fits, with the rest dropped. The clock overload reads the time and passes it to the
 * other one.
 */
#include "shell/browser/relative_time.hpp"

#include "ve_core/wall_clock.hpp"

#include <fmt/format.h>


namespace kestrova::shell::browser {

std::string relativeTime(std::int64_t seconds, std::int64_t now) {
    // From here on `seconds` is at least 1, so the subtraction below can overflow only downwards.
    if (seconds < 1) return "just now";
    std::int64_t signedDiff = 0;
    std::uint64_t d = 0;
    bool future = false;
    if (__builtin_sub_overflow(now, seconds, &signedDiff)) {
        // Only a `now` far below any real clock gets here; the distance still fits unsigned.
        future = true;
        d = static_cast<std::uint64_t>(seconds) - static_cast<std::uint64_t>(now);
    } else if (signedDiff < 0) {
        future = true;
        // Negated as unsigned because the lowest signed value has no positive counterpart.
        d = 0 - static_cast<std::uint64_t>(signedDiff);
    } else {
        d = static_cast<std::uint64_t>(signedDiff);
    }
    struct Unit {
        std::uint64_t seconds;
        const char* one;
        const char* many;
    };
    static constexpr Unit units[] = {
        {365ull * 86400, "yr.", "yr."}, {30ull * 86400, "mo.", "mo."}, {7ull * 86400, "wk.", "wk."},
        {86400, "day", "days"},         {3600, "hr.", "hr."},          {60, "min.", "min."},
        {1, "sec.", "sec."},
    };
    // A distance of 0 fits no unit and keeps this one: "0 sec. ago".
    const Unit* unit = &units[6];
    for (const Unit& u : units) {
        if (d >= u.seconds) {
            unit = &u;
            break;
        }
    }
    const std::uint64_t count = d / unit->seconds;
    const char* word = count == 1 ? unit->one : unit->many;
    if (future) return fmt::format("in {} {}", count, word);
    return fmt::format("{} {} ago", count, word);
}

std::string relativeTime(std::int64_t seconds, const ve_core::WallClock& clock) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    return relativeTime(seconds, static_cast<std::int64_t>(now));
}

}  // namespace kestrova::shell::browser

/*
 * Splits wall-clock time into whole seconds and nanoseconds since the epoch, the nanoseconds
 * staying within 0 to 999,999,999.
 */
#include "ve_core/clock_timestamp.hpp"

#include "ve_core/wall_clock.hpp"

namespace ve_core {

json::Timestamp to_timestamp(std::chrono::system_clock::time_point t) noexcept {
    constexpr std::int64_t per_second = 1'000'000'000;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    // Division truncates toward zero: -1 ns gives 0 seconds and rest -1, corrected below to -1 and
    // 999,999,999.
    std::int64_t seconds = ns / per_second;
    std::int64_t rest = ns % per_second;
    if (rest < 0) {  // before 1970: round the seconds down, keep the fraction positive
        seconds -= 1;
        rest += per_second;
    }
    return json::Timestamp{seconds, static_cast<std::uint32_t>(rest)};
}

json::Timestamp timestamp_now() noexcept { return to_timestamp(current_wall_clock().now()); }

}  // namespace ve_core

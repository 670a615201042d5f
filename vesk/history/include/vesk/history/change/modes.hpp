#pragma once
// Small shared enumerations passed with diffs and events. Their numbers reach other
// layers and callers, so they go through explicit conversions, never the ordinal.
#include <cstdint>
#include <optional>
#include <string>

#include "vesk/primitives/format.hpp"

namespace vesk {

// How a diff between two versions is computed and applied.
enum class DiffMode : std::uint8_t {
    Checkout = 0,              // each version may hold changes the other lacks
    Import = 1,                // the target holds everything the source holds, and more
    ImportGreaterUpdates = 2,  // from the empty version to a history that is not one chain
    Linear = 3,                // the target extends the source along one chain
};

// What made an event.
enum class EventTrigger : std::uint8_t {
    Local = 0,
    Import = 1,
    Checkout = 2,
};

std::uint8_t to_code(DiffMode m) noexcept;
std::optional<DiffMode> diff_mode_from_code(std::uint8_t code) noexcept;
std::uint8_t to_code(EventTrigger t) noexcept;
std::optional<EventTrigger> event_trigger_from_code(std::uint8_t code) noexcept;

// The variant names: "Checkout", "Import", "ImportGreaterUpdates", "Linear"; "Local", ...
std::string to_string(DiffMode m);
std::string to_string(EventTrigger t);
inline std::string debug_string(DiffMode m) { return to_string(m); }
inline std::string debug_string(EventTrigger t) { return to_string(t); }

}  // namespace vesk

VESK_FORMATTER(vesk::DiffMode);
VESK_FORMATTER(vesk::EventTrigger);

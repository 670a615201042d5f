/*
 * Converts diff modes and event triggers to and from one-byte codes, and to names. The switches
 * for each direction must be kept in step, or a value will not survive the round trip. The two
 * enums number their shared names differently: Checkout is 0 as a mode but 2 as a trigger.
 */
#include "vesk/history/change/modes.hpp"

namespace vesk {

std::uint8_t to_code(DiffMode m) noexcept {
    switch (m) {
        case DiffMode::Checkout: return 0;
        case DiffMode::Import: return 1;
        case DiffMode::ImportGreaterUpdates: return 2;
        case DiffMode::Linear: return 3;
    }
    // Reached only when m holds a value outside the enumerators; it then falls back to the
    // Checkout code.
    return 0;
}

std::optional<DiffMode> diff_mode_from_code(std::uint8_t code) noexcept {
    switch (code) {
        case 0: return DiffMode::Checkout;
        case 1: return DiffMode::Import;
        case 2: return DiffMode::ImportGreaterUpdates;
        case 3: return DiffMode::Linear;
        // Codes above 3 give no mode, so callers have to handle the empty result.
        default: return std::nullopt;
    }
}

std::uint8_t to_code(EventTrigger t) noexcept {
    switch (t) {
        case EventTrigger::Local: return 0;
        case EventTrigger::Import: return 1;
        case EventTrigger::Checkout: return 2;
    }
    return 0;
}

std::optional<EventTrigger> event_trigger_from_code(std::uint8_t code) noexcept {
    switch (code) {
        case 0: return EventTrigger::Local;
        case 1: return EventTrigger::Import;
        case 2: return EventTrigger::Checkout;
        default: return std::nullopt;
    }
}

std::string to_string(DiffMode m) {
    switch (m) {
        case DiffMode::Checkout: return "Checkout";
        case DiffMode::Import: return "Import";
        case DiffMode::ImportGreaterUpdates: return "ImportGreaterUpdates";
        case DiffMode::Linear: return "Linear";
    }
    return "Checkout";
}

std::string to_string(EventTrigger t) {
    switch (t) {
        case EventTrigger::Local: return "Local";
        case EventTrigger::Import: return "Import";
        case EventTrigger::Checkout: return "Checkout";
    }
    return "Local";
}

}  // namespace vesk

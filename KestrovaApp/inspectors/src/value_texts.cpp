/*
 * Turns numeric values into short display strings, and looks up a slider's entry by inspector and
 * label. A value that is infinite or not a number becomes a dash before any case runs, so the
 * formatting deals with finite input. Cases that scale the value can still overflow: they either
 * test for that and give the dash, or pass through the integer cut, which holds at its limits.
 */
#include "inspectors/value_texts.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrova::inspectors {
namespace {

const std::string notANumber = "\u2014";

// Integer part, cut toward zero, held at the 64-bit limits.
std::int64_t wholePart(double value) {
    constexpr double top = 9223372036854775808.0;  // 2^63, the first value above the maximum
    // The limits are tested before the cast, because converting an out-of-range double to an
    // integer is undefined. The upper test includes 2^63 itself, which does not fit; -2^63 does
    // fit, so the lower test leaves it out.
    if (value >= top) return std::numeric_limits<std::int64_t>::max();
    if (value < -top) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

std::string valueText(ValueText kind, double value) {
    if (!std::isfinite(value)) return notANumber;
    // Near the top of the double range a scaled value overflows; it reads as what it became.
    const bool scaledFinite = std::isfinite(value * 180);
    switch (kind) {
        case ValueText::wholeNumber:
            return fmt::format("{}", wholePart(value));
        case ValueText::oneDecimal:
            return fmt::format("{:.1f}", value);
        case ValueText::decibels:
            // The threshold is where rounding would reach -60: -59.4 reads "-59 dB", while -59.5
            // and lower read "muted".
            if (value <= -59.5) return "muted";
            return fmt::format("{:.0f} dB", value);
        case ValueText::pan:
            // Tested before the sign, so tiny offsets to either side never read as L0 or R0; -0.3
            // reads "L30".
            if (std::fabs(value) < 0.02) return "center";
            if (!scaledFinite) return notANumber;
            if (value < 0) return fmt::format("L{:.0f}", -value * 100);
            return fmt::format("R{:.0f}", value * 100);
        case ValueText::wholePercent:
            // Cut, not rounded: 0.999 reads "99%" here but "100%" as roundedPercent. An
            // overflowing product needs no test, since wholePart holds it at the limit.
            return fmt::format("{}%", wholePart(value * 100));
        case ValueText::roundedPercent:
            if (!scaledFinite) return notANumber;
            return fmt::format("{:.0f}%", value * 100);
        case ValueText::twoDecimals:
            return fmt::format("{:.2f}", value);
        case ValueText::degrees:
            return fmt::format("{:.0f}\u00B0", value);
        case ValueText::times:
            return fmt::format("{:.2f}\u00D7", value);
        case ValueText::seconds:
            return fmt::format("{:.1f}s", value);
        case ValueText::signedHundred:
            if (!scaledFinite) return notANumber;
            // The plus flag gives zero a sign too: 0 reads "+0" and 0.25 reads "+25".
            return fmt::format("{:+.0f}", value * 100);
        case ValueText::hueDegrees:
            if (!scaledFinite) return notANumber;
            // One unit is half a turn, so 0.5 reads +90 degrees.
            return fmt::format("{:+.0f}\u00B0", value * 180);
        case ValueText::rounded:
            return fmt::format("{:.0f}", value);
    }
    // Reached only by a kind that matches no case above.
    return notANumber;
}

std::string stepperText(double value) {
    if (!std::isfinite(value)) return notANumber;
    return fmt::format("{:.2f}s", value);
}

// Both inspector and label must match. The result points at the table's own entry, the first that
// fits, and is null when there is none, so callers must check it.
const PropertySlider* findSlider(InspectorKind inspector, std::string_view label) {
    for (const PropertySlider& slider : propertySliders) {
        if (slider.inspector == inspector && slider.label == label) return &slider;
    }
    return nullptr;
}

}  // namespace kestrova::inspectors

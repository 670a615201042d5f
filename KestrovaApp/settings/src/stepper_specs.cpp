/*
 * Turns stored settings into what four steppers need: a text, whether either end is reached, and
 * the values that minus and plus would store. One press is stepperSpec followed by
 * withStepperValue, which puts the chosen value into a copy of the settings. The three
 * whole-number settings share one path driven by a WholeRule, while the interface scale is a
 * double with its own branch.
 */
#include "settings/stepper_specs.hpp"

#include "settings/preference_labels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrova::settings {
namespace {

struct WholeRule {
    std::int64_t lower;
    std::int64_t upper;
    std::int64_t step;
    const char* unit;
};

StepperSpec wholeSpec(StepperKind kind, std::uint32_t stored, const WholeRule& rule) {
    // Widened to signed 64 bits so that stepping below zero cannot wrap: 0 with step 5 becomes -5
    // and is then raised to the lower limit.
    const std::int64_t v = stored;
    StepperSpec spec{kind, std::to_string(stored) + rule.unit};
    spec.atMin = v <= rule.lower;
    spec.atMax = v >= rule.upper;
    // Minus is held only at the lower limit and plus only at the upper. With limits 5 to 50, a
    // stored 100 gives minus 99 and plus 50.
    spec.minusValue = static_cast<double>(std::max(v - rule.step, rule.lower));
    spec.plusValue = static_cast<double>(std::min(v + rule.step, rule.upper));
    return spec;
}

constexpr WholeRule saveIntervalRule{30, 300, 5, "s"};
constexpr WholeRule recentProjectsRule{5, 50, 1, ""};
constexpr WholeRule musicDurationRule{5, 60, 5, "s"};
constexpr double uiScaleLower = 0.75;
constexpr double uiScaleUpper = 1.5;
constexpr double uiScaleStep = 0.05;

// The stepper's values always fit the field; anything else is held within it.
std::uint32_t wholeValue(double value) {
    // The negated comparison also catches NaN, which fails every comparison and so becomes 0.
    if (!(value >= 0)) return 0;
    // Converting a double beyond the target's range is undefined behaviour, so the limit is
    // applied before the cast.
    if (value > static_cast<double>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

StepperSpec stepperSpec(StepperKind kind, const ve_ffi::FfiSettings& s) {
    switch (kind) {
        case StepperKind::uiScale: {
            StepperSpec spec{kind, uiScaleText(s.ui_scale)};
            spec.atMin = s.ui_scale <= uiScaleLower;
            spec.atMax = s.ui_scale >= uiScaleUpper;
            // fmax and fmin also take a stored NaN back into the range.
            spec.minusValue = std::fmax(s.ui_scale - uiScaleStep, uiScaleLower);
            spec.plusValue = std::fmin(s.ui_scale + uiScaleStep, uiScaleUpper);
            return spec;
        }
        case StepperKind::saveInterval:
            return wholeSpec(kind, s.auto_save_interval, saveIntervalRule);
        case StepperKind::recentProjects:
            return wholeSpec(kind, s.recent_project_limit, recentProjectsRule);
        case StepperKind::musicDuration:
            return wholeSpec(kind, s.ai_music_seconds, musicDurationRule);
    }
    // Reached only when kind matches none of the cases; the text is then empty.
    return StepperSpec{kind, {}};
}

std::array<StepperSpec, 4> stepperSpecs(const ve_ffi::FfiSettings& s) {
    return {stepperSpec(StepperKind::uiScale, s), stepperSpec(StepperKind::saveInterval, s),
            stepperSpec(StepperKind::recentProjects, s), stepperSpec(StepperKind::musicDuration, s)};
}

// The scale is stored as given, and whole numbers are limited to the field's type, not to the
// stepper's range. Keeping to the range is up to the minus and plus values.
ve_ffi::FfiSettings withStepperValue(ve_ffi::FfiSettings s, StepperKind kind, double value) {
    switch (kind) {
        case StepperKind::uiScale:
            s.ui_scale = value;
            break;
        case StepperKind::saveInterval:
            s.auto_save_interval = wholeValue(value);
            break;
        case StepperKind::recentProjects:
            s.recent_project_limit = wholeValue(value);
            break;
        case StepperKind::musicDuration:
            s.ai_music_seconds = wholeValue(value);
            break;
    }
    return s;
}

}  // namespace kestrova::settings

/*
 * Computes the text, end flags and next values of four steppers from the stored settings, and
 * writes a chosen value back into a copy of them. Recent projects and music length follow a
 * WholeRule, and the interface scale does the same arithmetic on a double. The save interval is
 * different: its text comes from the editor session's save delay and both of its ends count as
 * reached. A press is therefore stepperState followed by withStepperValue with the minus or plus
 * value.
 */
#include "settings/stepper_states.hpp"

#include "settings/preference_labels.hpp"

#include "editor_model/session/editor_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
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

StepperState wholeState(StepperKind kind, std::uint32_t stored, const WholeRule& rule) {
    // The signed 64-bit copy lets the subtraction below go negative; in the unsigned field type, 0
    // - 1 would wrap to 4294967295 and pass the lower limit.
    const std::int64_t v = stored;
    StepperState state{kind, std::to_string(stored) + rule.unit};
    state.atMin = v <= rule.lower;
    state.atMax = v >= rule.upper;
    // Only the limit in the direction of the step is applied. A stored 0 with limits 5 to 50 gives
    // minus 5 but plus 1, while 58 with limits 5 to 60 and step 5 gives 53 and 60.
    state.minusValue = static_cast<double>(std::max(v - rule.step, rule.lower));
    state.plusValue = static_cast<double>(std::min(v + rule.step, rule.upper));
    return state;
}

constexpr WholeRule recentProjectsRule{5, 50, 1, ""};
constexpr WholeRule musicDurationRule{5, 60, 5, "s"};
constexpr double uiScaleLower = 0.75;
constexpr double uiScaleUpper = 1.5;
constexpr double uiScaleStep = 0.05;

// The stepper's values always fit the field; anything else is held within it.
std::uint32_t wholeValue(double value) {
    // NaN fails the comparison too, so it ends up as 0 with the negative values.
    if (!(value >= 0)) return 0;
    // The limit comes before the cast because converting a double that does not fit is undefined
    // behaviour; within the range the cast drops the fraction.
    if (value > static_cast<double>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

StepperState stepperState(StepperKind kind, const ve_ffi::FfiSettings& s) {
    switch (kind) {
        case StepperKind::uiScale: {
            StepperState state{kind, uiScaleText(s.ui_scale)};
            state.atMin = s.ui_scale <= uiScaleLower;
            state.atMax = s.ui_scale >= uiScaleUpper;
            // fmax and fmin also take a stored NaN back into the range.
            state.minusValue = std::fmax(s.ui_scale - uiScaleStep, uiScaleLower);
            state.plusValue = std::fmin(s.ui_scale + uiScaleStep, uiScaleUpper);
            return state;
        }
        case StepperKind::saveInterval: {
            // The editor writes each change once no other has followed for this long,
            // whatever is stored: that is the interval, and there is no other to choose.
            const double seconds = std::chrono::duration<double>(editor_model::EditorSession::saveDelay).count();
            // The g format leaves out trailing zeros, so a delay of 600 ms reads "0.6s".
            StepperState state{kind, fmt::format("{:g}s", seconds)};
            state.atMin = state.atMax = true;
            // Both directions carry the stored number, so writing either one back leaves the
            // setting unchanged. A double holds any 32-bit value exactly.
            state.minusValue = state.plusValue = s.auto_save_interval;
            return state;
        }
        case StepperKind::recentProjects:
            return wholeState(kind, s.recent_project_limit, recentProjectsRule);
        case StepperKind::musicDuration:
            return wholeState(kind, s.ai_music_seconds, musicDurationRule);
    }
    return StepperState{kind, {}};
}

std::array<StepperState, 4> stepperStates(const ve_ffi::FfiSettings& s) {
    return {stepperState(StepperKind::uiScale, s), stepperState(StepperKind::saveInterval, s),
            stepperState(StepperKind::recentProjects, s), stepperState(StepperKind::musicDuration, s)};
}

// Works on its own copy of the settings, so the caller must use the result. No stepper limits are
// applied here, only the width of the whole-number fields.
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

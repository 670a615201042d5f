#pragma once
// The four minus/plus steppers of the preference tabs: what each shows, when each
// button is disabled, and the value each button stores.
#include "kestrova/ve_ffi/records.hpp"

#include <array>
#include <string>

namespace kestrova::settings {

enum class StepperKind { uiScale, saveInterval, recentProjects, musicDuration };

struct StepperState {
    StepperKind kind;
    std::string valueText;
    bool atMin = false;
    bool atMax = false;
    // The field's value after a press of minus or plus. Whole-number fields step in
    // signed 64-bit arithmetic and are clamped, so the result always fits the field,
    // even for a press made while the button is disabled.
    double minusValue = 0;
    double plusValue = 0;
};

StepperState stepperState(StepperKind kind, const ve_ffi::FfiSettings& s);

// All four, in the order UI scale, save interval, recent projects, music duration.
std::array<StepperState, 4> stepperStates(const ve_ffi::FfiSettings& s);

// `s` with the stepper's field set to `value` (one of the stepper's two values).
ve_ffi::FfiSettings withStepperValue(ve_ffi::FfiSettings s, StepperKind kind, double value);

}  // namespace kestrova::settings

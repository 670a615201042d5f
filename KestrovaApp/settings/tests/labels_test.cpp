/*
 * Checks tab names, display labels and stepper states, mostly against tables of inputs and
 * expected results. The stepper table starts from the default settings, changes one field and
 * compares the state that comes out. The drift test instead feeds the plus or minus value back
 * through withStepperValue, as repeated presses would, to see where a row of steps ends.
 */
#include "settings/preference_labels.hpp"
#include "settings/settings_tab.hpp"
#include "settings/stepper_states.hpp"
#include "kestrova/ve_ffi/neutral_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::settings {
namespace {

TEST(SettingsTabs, RawValuesMapExactlyToTheirTabs) {
    const std::pair<const char*, SettingsTab> known[] = {
        {"Profile", SettingsTab::profile}, {"General", SettingsTab::general}, {"Project", SettingsTab::project},
        {"Editor", SettingsTab::editor},   {"Timeline", SettingsTab::timeline}, {"AI", SettingsTab::ai},
    };
    for (const auto& [raw, tab] : known) {
        EXPECT_EQ(fromRaw(raw), tab) << raw;
        EXPECT_EQ(rawValue(tab), raw);
    }
    // Near misses in case or spacing, and the empty text, must not find a tab.
    for (const char* other : {"profile", "AI ", "", " General", "TIMELINE"}) EXPECT_FALSE(fromRaw(other)) << other;
    EXPECT_EQ(subtitle(SettingsTab::editor), "Performance and project list");
    EXPECT_EQ(icon(SettingsTab::ai), "sparkles");
}

TEST(PreferenceLabels, TextsOfStoredValues) {
    EXPECT_EQ(resLabel(1920, 1080), "1920\u00D71080");
    // The largest 32-bit value would read -1 if it passed through a signed 32-bit integer.
    EXPECT_EQ(resLabel(0, 4294967295u), "0\u00D74294967295");

    // Halves round away from zero: 24.5 gives 25 and -2.5 gives -3, where rounding to even would
    // give 24 and -2. The -0.4 case must lose its minus sign, and 1e20 is too large for a 64-bit
    // integer.
    const std::pair<double, const char*> rates[] = {
        {29.97, "30 fps"}, {24.5, "25 fps"}, {23.976, "24 fps"}, {24.0, "24 fps"}, {-0.4, "0 fps"},
        {-2.5, "-3 fps"},  {1e20, "100000000000000000000 fps"},
    };
    for (const auto& [rate, text] : rates) EXPECT_EQ(frameRateLabel(rate), text) << rate;

    // The value 1.1500000000000001 is what three steps of 0.05 from 1.0 leave behind. 0.005 is
    // half a percent and rounds up to 1%, and -0.001 must not read "-0%".
    const std::pair<double, const char*> scales[] = {
        {1.0, "100%"}, {0.75, "75%"}, {1.5, "150%"}, {1.1500000000000001, "115%"},
        {2.0, "200%"}, {0.005, "1%"},  {-0.001, "0%"},
    };
    for (const auto& [scale, text] : scales) EXPECT_EQ(uiScaleText(scale), text) << scale;
    // Not finite: still a text, never an integer conversion.
    EXPECT_FALSE(uiScaleText(std::numeric_limits<double>::quiet_NaN()).empty());
    // Only the leading digits are compared, since a double carries about 16 significant ones and
    // the rest of the text comes from its binary value.
    EXPECT_TRUE(uiScaleText(1e300).starts_with("1000000000000000"));
    EXPECT_FALSE(frameRateLabel(std::numeric_limits<double>::infinity()).empty());

    // Keys match exactly, case included; the empty key and unknown ones share the "Veo 3.1 Fast"
    // label with "veo31_fast".
    const std::pair<const char*, const char*> models[] = {
        {"veo31", "Veo 3.1"}, {"veo3_fast", "Veo 3 Fast"}, {"veo3", "Veo 3"},
        {"veo31_fast", "Veo 3.1 Fast"}, {"", "Veo 3.1 Fast"}, {"VEO3", "Veo 3.1 Fast"}, {"other-model", "Veo 3.1 Fast"},
    };
    for (const auto& [key, label] : models) EXPECT_EQ(videoModelLabel(key), label) << key;
}

// One row of the stepper table: set changes the default settings, and the remaining fields are the
// expected state. minus and plus are the values the buttons would store, not the size of the step.
struct StepCase {
    const char* name;
    StepperKind kind;
    void (*set)(ve_ffi::FfiSettings&);
    const char* text;
    bool atMin;
    bool atMax;
    double minus;
    double plus;
};

TEST(StepperStates, TextsLimitsAndSteps) {
    // Some rows start outside the range. For "recent 0", plus gives 1 and not 5, because the lower
    // limit is applied only to minus. For "scale 2.0", minus gives 1.95, still above the upper
    // limit, while plus comes down to 1.5. "music 58" shows a shortened last step: 63 is cut to
    // 60.
    const StepCase cases[] = {
        // Every change is saved 0.6 s after the last one, whatever is stored.
        {"interval default", StepperKind::saveInterval, [](ve_ffi::FfiSettings& s) { s.auto_save_interval = 0; }, "0.6s", true, true, 0, 0},
        {"interval 295", StepperKind::saveInterval, [](ve_ffi::FfiSettings& s) { s.auto_save_interval = 295; }, "0.6s", true, true, 295, 295},
        {"interval max u32", StepperKind::saveInterval, [](ve_ffi::FfiSettings& s) { s.auto_save_interval = 4294967295u; }, "0.6s", true, true, 4294967295.0, 4294967295.0},
        {"recent 50", StepperKind::recentProjects, [](ve_ffi::FfiSettings& s) { s.recent_project_limit = 50; }, "50", false, true, 49, 50},
        {"recent 5", StepperKind::recentProjects, [](ve_ffi::FfiSettings& s) { s.recent_project_limit = 5; }, "5", true, false, 5, 6},
        {"recent 0", StepperKind::recentProjects, [](ve_ffi::FfiSettings& s) { s.recent_project_limit = 0; }, "0", true, false, 5, 1},
        {"recent 20", StepperKind::recentProjects, [](ve_ffi::FfiSettings& s) { s.recent_project_limit = 20; }, "20", false, false, 19, 21},
        {"music 58", StepperKind::musicDuration, [](ve_ffi::FfiSettings& s) { s.ai_music_seconds = 58; }, "58s", false, false, 53, 60},
        {"music 60", StepperKind::musicDuration, [](ve_ffi::FfiSettings& s) { s.ai_music_seconds = 60; }, "60s", false, true, 55, 60},
        {"scale 1.0", StepperKind::uiScale, [](ve_ffi::FfiSettings& s) { s.ui_scale = 1.0; }, "100%", false, false, 0.95, 1.05},
        {"scale 2.0", StepperKind::uiScale, [](ve_ffi::FfiSettings& s) { s.ui_scale = 2.0; }, "200%", false, true, 1.95, 1.5},
        {"scale 0.75", StepperKind::uiScale, [](ve_ffi::FfiSettings& s) { s.ui_scale = 0.75; }, "75%", true, false, 0.75, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh defaults for each row keep one case's change out of the next.
        auto s = ve_ffi::default_settings();
        c.set(s);
        const StepperState state = stepperState(c.kind, s);
        EXPECT_EQ(state.valueText, c.text);
        EXPECT_EQ(state.atMin, c.atMin);
        EXPECT_EQ(state.atMax, c.atMax);
        // The scale values come from adding or subtracting 0.05, so they may differ from the
        // literals in the last bits; this comparison allows a few units in the last place.
        EXPECT_DOUBLE_EQ(state.minusValue, c.minus);
        EXPECT_DOUBLE_EQ(state.plusValue, c.plus);
    }
}

TEST(StepperStates, UiScaleStepsDriftButEndExactly) {
    auto s = ve_ffi::default_settings();
    for (int i = 0; i < 3; ++i) s = withStepperValue(s, StepperKind::uiScale, stepperState(StepperKind::uiScale, s).plusValue);
    // Compared exactly on purpose: the sum has drifted just off 1.15, yet the label still reads
    // 115%.
    EXPECT_EQ(s.ui_scale, 1.1500000000000001);
    EXPECT_EQ(uiScaleText(s.ui_scale), "115%");

    s = ve_ffi::default_settings();
    // Ten steps lead from 1.0 to the upper limit. fmin returns the limit itself when the drifted
    // sum passes it, so exact equality holds and atMax is set.
    for (int i = 0; i < 10; ++i) s = withStepperValue(s, StepperKind::uiScale, stepperState(StepperKind::uiScale, s).plusValue);
    EXPECT_EQ(s.ui_scale, 1.5);
    EXPECT_TRUE(stepperState(StepperKind::uiScale, s).atMax);

    s = ve_ffi::default_settings();
    // Five steps down from 1.0 reach 0.75, where fmax likewise removes what drift would leave
    // below the limit.
    for (int i = 0; i < 5; ++i) s = withStepperValue(s, StepperKind::uiScale, stepperState(StepperKind::uiScale, s).minusValue);
    EXPECT_EQ(s.ui_scale, 0.75);
    EXPECT_TRUE(stepperState(StepperKind::uiScale, s).atMin);

    // A stored NaN steps back into the range instead of staying NaN.
    s.ui_scale = std::numeric_limits<double>::quiet_NaN();
    // Arithmetic on NaN stays NaN, and fmin and fmax then return their other argument, so plus
    // lands on the upper limit and minus on the lower.
    EXPECT_EQ(stepperState(StepperKind::uiScale, s).plusValue, 1.5);
    EXPECT_EQ(stepperState(StepperKind::uiScale, s).minusValue, 0.75);
}

// The positions in the array are part of what is checked. The second text is the fixed save delay,
// whatever interval the defaults hold.
TEST(StepperStates, AllFourInTheirOrder) {
    const auto states = stepperStates(ve_ffi::default_settings());
    EXPECT_EQ(states[0].kind, StepperKind::uiScale);
    EXPECT_EQ(states[0].valueText, "100%");
    EXPECT_EQ(states[1].valueText, "0.6s");
    EXPECT_EQ(states[2].valueText, "20");
    EXPECT_EQ(states[3].valueText, "30s");
}

}  // namespace
}  // namespace kestrova::settings

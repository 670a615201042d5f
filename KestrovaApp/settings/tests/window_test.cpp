// The window itself: opening, the rail, closing, and whole-record saves.
#include "settings_window.hpp"

#include <ve_core/log.hpp>

namespace kestrova::settings::testing {
namespace {

// Runs the settings window on the fake engine and checks both sides of an action: what the window
// shows and which calls reached the engine. The fixture starts each test with an empty call log, a
// scripted version and default settings. The window reads its settings when it opens, so a test
// that needs other values calls stored() before creating a SettingsWindow. Tests then press items
// by object name and read savedRecords() or operationsCalled(); a reset in the middle of a test
// makes the next count start from zero.
class SettingsView : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        answerVersion("0.2.0");
        stored(ffi::default_settings());
    }
    // Opens with these stored preferences.
    static void stored(const ffi::FfiSettings& s) { answer("settings_get", s); }
};

TEST_F(SettingsView, OpeningReadsOnceEachAndShowsProfile) {
    SettingsWindow w;
    // Comparing the whole list checks the order of the calls as well as that each was made once.
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"settings_get", "auth_status", "engine_version"}));
    EXPECT_EQ(w.text("settingsTitle"), "Profile");
    EXPECT_EQ(w.text("settingsSubtitle"), "Account, plan, and AI access");
    EXPECT_EQ(w.text("settingsFooter"), "Kestrova 0.2.0");

    const std::pair<const char*, const char*> rail[] = {
        {"Profile", "Account, plan, and AI access"},   {"General", "App behavior and interface"},
        {"Project", "Defaults for new projects"},      {"Editor", "Performance and project list"},
        {"Timeline", "Timeline display preferences"}, {"AI", "Generation defaults"},
    };
    // Below any valid position, so the first entry passes even at the very top.
    double lastY = -1;
    for (const auto& [raw, subtitle] : rail) {
        QQuickItem* entry = w.find(QStringLiteral("tab_") + raw);
        ASSERT_TRUE(shown(entry)) << raw;
        // Scene coordinates make entries comparable whatever their parent items are.
        const double y = entry->mapToScene(QPointF(0, 0)).y();
        EXPECT_GT(y, lastY) << raw;  // in rail order, top to bottom
        lastY = y;
        w.chooseTab(raw);
        EXPECT_EQ(w.text("settingsTitle"), raw);
        EXPECT_EQ(w.text("settingsSubtitle"), subtitle);
    }
    // Browsing tabs reads nothing more.
    EXPECT_EQ(operationsCalled().size(), 3u);
}

TEST_F(SettingsView, ReopeningStartsOnProfileWithAFreshController) {
    SettingsWindow w;
    w.chooseTab("Timeline");
    EXPECT_EQ(w.text("settingsTitle"), "Timeline");
    // A QPointer turns null when its object is destroyed, which is how the test sees that closing
    // really ends the controller.
    QPointer<SettingsController> first = w.controller();
    w.press("settingsClose");
    EXPECT_FALSE(w.shownFlag());
    EXPECT_TRUE(waitFor([&] { return first.isNull(); }));
    // Drops the calls of the first opening, so the list below belongs to the second alone.
    fake::reset();
    w.setShown(true);
    EXPECT_EQ(w.text("settingsTitle"), "Profile");
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"settings_get", "auth_status", "engine_version"}));
}

TEST_F(SettingsView, TheBackdropTheCloseButtonAndEscapeClose) {
    SettingsWindow w;
    // The panel is centred: a press on its empty middle does nothing.
    w.press(QPoint(640, 700 - 40));
    EXPECT_TRUE(w.shownFlag());
    w.chooseTab("Timeline");
    QTest::keyClick(&w.window(), Qt::Key_Escape);
    w.settle();
    EXPECT_FALSE(w.shownFlag());
    w.setShown(true);
    ASSERT_TRUE(w.shownFlag());
    // Near the window's corner, outside the centred panel and so on the backdrop.
    w.press(QPoint(20, 20));
    EXPECT_FALSE(w.shownFlag());
}

TEST_F(SettingsView, NothingClosesWhileASignInRuns) {
    // Declared before the window, so the held calls are in place when it opens and outlive it.
    AccountHolds holds;
    auto gate = holds.holdSignIn();
    SettingsWindow w;
    w.press("signInButton");
    // The call arrives at the gate on its own thread, so the test waits until it is certainly in
    // flight before trying to close.
    ASSERT_TRUE(waitFor([&] { return gate->entered() == 1; }));
    w.press(QPoint(20, 20));
    EXPECT_TRUE(w.shownFlag());
    w.press("settingsClose");
    EXPECT_TRUE(w.shownFlag());
    QTest::keyClick(&w.window(), Qt::Key_Escape);
    w.settle();
    EXPECT_TRUE(w.shownFlag());

    // Scripted while the call is still blocked. The engine function runs only after the gate
    // opens, so it returns this error.
    fail("auth_sign_in", ffi::FfiError::Io("Sign-in timed out"));
    gate->release();
    // Closing is possible again once the controller has taken in the result, not as soon as the
    // gate opens.
    ASSERT_TRUE(waitFor([&] { return !w.controller()->signingIn(); }));
    w.press("settingsClose");
    EXPECT_FALSE(w.shownFlag());
    // Opens once more to check the backdrop too, since the close button has already closed the
    // first one.
    w.setShown(true);
    w.press(QPoint(20, 20));
    EXPECT_FALSE(w.shownFlag());
}

TEST_F(SettingsView, EveryChangeSendsTheWholeRecord) {
    SettingsWindow w;
    w.chooseTab("General");
    w.press("autoSaveToggle");
    w.chooseTab("Timeline");
    w.press("showWaveformsToggle");
    auto saves = savedRecords();
    ASSERT_EQ(saves.size(), 2u);
    auto first = ffi::default_settings();
    first.auto_save = false;
    EXPECT_EQ(saves[0], first);
    // Built on the first record: a save that lost the earlier change would not match.
    auto second = first;
    second.show_waveforms = false;
    EXPECT_EQ(saves[1], second);
    // Each record decodes as a whole record of sixteen fields (savedRecords checks).

    // The selected segment saves again.
    w.press("trackHeightSegments_normal");
    // The press leaves the values as they were, yet a third record equal to the second goes out.
    EXPECT_EQ(savedRecords().size(), 3u);
    EXPECT_EQ(savedRecords().back(), second);

    w.chooseTab("Project");
    EXPECT_EQ(w.find("resolutionMenu")->property("label").toString(), "1920\u00D71080");
    // Clears the earlier saves so that the count below covers this menu choice alone.
    fake::reset();
    w.chooseFromMenu("resolutionMenu", "2560\u00D71440 (2K)");
    saves = savedRecords();
    // One choice changes both width and height, and they must travel in a single save.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].res_width, 2560u);
    EXPECT_EQ(saves[0].res_height, 1440u);
    EXPECT_EQ(w.find("resolutionMenu")->property("label").toString(), "2560\u00D71440");
}

TEST_F(SettingsView, DefaultsReadAsExpected) {
    SettingsWindow w;
    w.chooseTab("General");
    EXPECT_TRUE(w.find("themeSegments_dark")->property("selected").toBool());
    EXPECT_EQ(w.text("uiScaleStepperValue"), "100%");
    w.chooseTab("Project");
    EXPECT_EQ(w.find("resolutionMenu")->property("label").toString(), "1920\u00D71080");
    EXPECT_EQ(w.find("frameRateMenu")->property("label").toString(), "24 fps");
    // The interval the editor keeps, which no setting changes.
    EXPECT_EQ(w.text("saveIntervalStepperValue"), "0.6s");
    // Both buttons are disabled, so the interval is for display only.
    EXPECT_FALSE(w.find("saveIntervalStepperMinus")->isEnabled());
    EXPECT_FALSE(w.find("saveIntervalStepperPlus")->isEnabled());
    w.chooseTab("Editor");
    EXPECT_EQ(w.text("recentProjectsStepperValue"), "20");
    w.chooseTab("AI");
    EXPECT_EQ(w.find("videoModelMenu")->property("label").toString(), "Veo 3.1 Fast");
}

TEST_F(SettingsView, StoredValuesOutsideTheOffersAreShownAndKept) {
    auto s = ffi::default_settings();
    s.theme = "light";
    s.ai_video_model = "other-model";
    s.frame_rate = 29.97;
    stored(s);
    SettingsWindow w;
    w.chooseTab("General");
    // A stored theme that is not offered leaves the dark segment unselected instead of being shown
    // as dark.
    EXPECT_FALSE(w.find("themeSegments_dark")->property("selected").toBool());
    w.chooseTab("AI");
    // The label falls back to a known model, but the stored name must survive: the save below
    // changes only the image aspect and still carries "other-model".
    EXPECT_EQ(w.find("videoModelMenu")->property("label").toString(), "Veo 3.1 Fast");
    w.press("imageAspectSegments_9:16");
    ASSERT_EQ(savedRecords().size(), 1u);
    EXPECT_EQ(savedRecords()[0].ai_video_model, "other-model");
    EXPECT_EQ(savedRecords()[0].ai_image_aspect, "9:16");

    w.chooseTab("Project");
    EXPECT_EQ(w.find("frameRateMenu")->property("label").toString(), "30 fps");
    // The stored 29.97 is already labelled "30 fps". Choosing that row must still send a save,
    // this time with exactly 30.0.
    w.chooseFromMenu("frameRateMenu", "30 fps");
    ASSERT_EQ(savedRecords().size(), 2u);
    EXPECT_EQ(savedRecords()[1].frame_rate, 30.0);

    w.chooseTab("General");
    w.press("themeSegments_dark");
    EXPECT_EQ(savedRecords().back().theme, "dark");
    EXPECT_TRUE(w.find("themeSegments_dark")->property("selected").toBool());
}

TEST_F(SettingsView, AutoSaveOffRemovesTheIntervalRow) {
    SettingsWindow w;
    w.chooseTab("Project");
    EXPECT_TRUE(w.visible("saveIntervalRow"));
    EXPECT_TRUE(w.visible("saveIntervalDivider"));
    w.chooseTab("General");
    w.press("autoSaveToggle");
    w.chooseTab("Project");
    EXPECT_FALSE(w.visible("saveIntervalRow"));
    EXPECT_FALSE(w.visible("saveIntervalDivider"));
    // This switch shows the same setting as the one pressed on the General tab, so it has to
    // follow.
    EXPECT_FALSE(w.find("enableAutoSaveToggle")->property("on").toBool());
}

TEST_F(SettingsView, StepperButtonsStepClampAndDisable) {
    struct Case {
        const char* name;
        const char* tab;
        const char* stepper;
        // Adjusts the default record before the window opens; a plain function pointer is enough
        // because the lambdas capture nothing.
        void (*set)(ffi::FfiSettings&);
        const char* button;  // "Minus" or "Plus"
        // Each click is expected to produce exactly one save.
        int clicks;
        void (*check)(const ffi::FfiSettings&);
        const char* text;
        bool minusEnabled;
        bool plusEnabled;
    };
    // The scale moves in steps of 0.05 from 1.0, so five steps down give 0.75 and ten up give 1.5,
    // the two ends where a button turns off. Three steps up are compared with 1.1500000000000001
    // because repeated addition in double precision does not land on the literal 1.15. A stored
    // 2.0 lies above the range, yet one step down gives 1.95 rather than jumping to 1.5, and Plus
    // stays disabled. The other cases stop at their limits: 58 seconds goes to 60, 49 projects to
    // 50 and 6 to 5.
    const Case cases[] = {
        {"music 58 plus", "AI", "musicDurationStepper", [](ffi::FfiSettings& s) { s.ai_music_seconds = 58; }, "Plus", 1,
         [](const ffi::FfiSettings& s) { EXPECT_EQ(s.ai_music_seconds, 60u); }, "60s", true, false},
        {"scale five minus", "General", "uiScaleStepper", [](ffi::FfiSettings&) {}, "Minus", 5,
         [](const ffi::FfiSettings& s) { EXPECT_EQ(s.ui_scale, 0.75); }, "75%", false, true},
        {"scale ten plus", "General", "uiScaleStepper", [](ffi::FfiSettings&) {}, "Plus", 10,
         [](const ffi::FfiSettings& s) { EXPECT_EQ(s.ui_scale, 1.5); }, "150%", true, false},
        {"scale three plus", "General", "uiScaleStepper", [](ffi::FfiSettings&) {}, "Plus", 3,
         [](const ffi::FfiSettings& s) { EXPECT_EQ(s.ui_scale, 1.1500000000000001); }, "115%", true, true},
        {"scale 2.0 minus", "General", "uiScaleStepper", [](ffi::FfiSettings& s) { s.ui_scale = 2.0; }, "Minus", 1,
         [](const ffi::FfiSettings& s) { EXPECT_EQ(s.ui_scale, 1.95); }, "195%", true, false},
        {"recent 49 plus", "Editor", "recentProjectsStepper", [](ffi::FfiSettings& s) { s.recent_project_limit = 49; }, "Plus", 1,
         [](const ffi::FfiSettings& s) { EXPECT_EQ(s.recent_project_limit, 50u); }, "50", true, false},
        {"recent 6 minus", "Editor", "recentProjectsStepper", [](ffi::FfiSettings& s) { s.recent_project_limit = 6; }, "Minus", 1,
         [](const ffi::FfiSettings& s) { EXPECT_EQ(s.recent_project_limit, 5u); }, "5", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saves from the previous case would otherwise be counted in this one.
        fake::reset();
        answerVersion("0.2.0");
        auto s = ffi::default_settings();
        c.set(s);
        stored(s);
        SettingsWindow w;
        w.chooseTab(c.tab);
        const QString stepper = QString::fromUtf8(c.stepper);
        for (int i = 0; i < c.clicks; ++i) w.press(stepper + c.button);
        const auto saves = savedRecords();
        ASSERT_EQ(saves.size(), static_cast<std::size_t>(c.clicks));
        c.check(saves.back());
        EXPECT_EQ(w.text(stepper + "Value"), c.text);
        EXPECT_EQ(w.find(stepper + "Minus")->isEnabled(), c.minusEnabled);
        EXPECT_EQ(w.find(stepper + "Plus")->isEnabled(), c.plusEnabled);
        // A click on a disabled button makes no call.
        const char* disabled = !c.minusEnabled ? "Minus" : !c.plusEnabled ? "Plus" : nullptr;
        // Null when both buttons are enabled, as in the case of three steps up, which has no
        // disabled button to try.
        if (disabled != nullptr) {
            click(w.window(), w.find(stepper + disabled));
            w.settle();
            EXPECT_EQ(savedRecords().size(), saves.size());
        }
    }
}

TEST_F(SettingsView, ARefusedSaveSnapsBackVisibly) {
    SettingsWindow w;
    w.chooseTab("General");
    EXPECT_FALSE(w.visible("saveErrorText"));
    // Set before the press, so the very first save is refused.
    fail("settings_set", ffi::FfiError::Io("Invalid project format: expected value at line 1"));
    {
        // Limited to the one click, so the count below cannot pick up warnings from opening the
        // window or from later saves.
        ve_core::log::Capture capture;
        w.press("autoSaveToggle");
        int warnings = 0;
        for (const auto& r : capture.records()) {
            // Filtering by target and level keeps unrelated messages out of the count.
            if (r.target == "kestrova::settings" && r.level == spdlog::level::warn) {
                ++warnings;
                EXPECT_NE(r.message.find("Invalid project format"), std::string::npos);
            }
        }
        EXPECT_EQ(warnings, 1);
    }
    EXPECT_TRUE(w.find("autoSaveToggle")->property("on").toBool());
    // The controller's record must return to the old value too, not just the switch on screen.
    EXPECT_TRUE(w.controller()->settings().auto_save);
    EXPECT_TRUE(w.visible("saveErrorText"));
    EXPECT_EQ(w.text("saveErrorText"), "Couldn't save this change.");
    // Still shown on another tab, until the next good save.
    w.chooseTab("Timeline");
    EXPECT_TRUE(w.visible("saveErrorText"));
    // Any good save clears the message, even one from a different control than the one that was
    // refused.
    succeed("settings_set");
    w.press("showThumbnailsToggle");
    EXPECT_FALSE(w.visible("saveErrorText"));
    EXPECT_FALSE(w.find("showThumbnailsToggle")->property("on").toBool());
}

TEST_F(SettingsView, TheSwitchAndSegmentShowTheirState) {
    SettingsWindow w;
    w.chooseTab("Timeline");
    QQuickItem* toggle = w.find("showWaveformsToggle");
    const QImage before = w.grab();
    // Two pixels in from the left end at mid height. The same point is read in both pictures, so
    // the two colours can be compared.
    const QPoint track = toggle->mapToScene(QPointF(2, toggle->height() / 2)).toPoint();
    const QColor on = before.pixelColor(track);
    w.press("showWaveformsToggle");
    // Leaves time for the switch to finish changing before the second picture is taken.
    QTest::qWait(300);
    const QColor off = w.grab().pixelColor(track);
    // The margin of 40, on a scale of 0 to 255, asks for a clear difference, not a slight shade.
    EXPECT_GT(on.lightness(), off.lightness() + 40);  // bright track when on, dark when off
    QQuickItem* normal = w.find("trackHeightSegments_normal");
    QQuickItem* tall = w.find("trackHeightSegments_tall");
    const QImage picture = w.grab();
    // Samples just inside the left edge of each segment, where the background shows; "normal" is
    // the one selected by default.
    const QColor selected = picture.pixelColor(normal->mapToScene(QPointF(3, normal->height() / 2)).toPoint());
    const QColor unselected = picture.pixelColor(tall->mapToScene(QPointF(3, tall->height() / 2)).toPoint());
    EXPECT_GT(selected.lightness(), unselected.lightness());
}

}  // namespace
}  // namespace kestrova::settings::testing

// The defaults for new projects, chosen in the window, reach a project made in the
// project browser and opened in the editor, through the real engine.
#include "settings_window.hpp"

#include "editor_model/editor_model.hpp"
#include "editor_model/session/timeline_converter.hpp"
#include "shell/browser/welcome_model.hpp"

#include <QSignalSpy>

namespace kestrova::settings::testing {
namespace {

TEST(ProjectDefaults, ANewProjectTakesTheFrameRateAndResolutionChosen) {
    {
        SettingsWindow w;
        w.chooseTab("Project");
        w.chooseFromMenu("frameRateMenu", "30 fps");
        w.chooseFromMenu("resolutionMenu", "1280\u00D7720 (720p)");
        ASSERT_FALSE(w.visible("saveErrorText"));
    }
    shell::browser::WelcomeModel browser;
    QSignalSpy opened(&browser, &shell::browser::WelcomeModel::openRequested);
    browser.showNew();
    browser.setField(QStringLiteral("Thirty"));
    browser.runPrimary();
    ASSERT_EQ(opened.count(), 1) << browser.error().toStdString();
    const std::string path = opened.at(0).at(1).toString().toStdString();

    // What the editor does with a project it opens.
    auto timeline = ffi::load_timeline(path);
    ASSERT_TRUE(timeline.has_value()) << timeline.error().description();
    editor_model::EditorModel model;
    editor_model::TimelineConverter().load(model, *timeline);
    EXPECT_EQ(model.frameRate(), 30.0);
    EXPECT_EQ(model.projWidth(), 1280);
    EXPECT_EQ(model.projHeight(), 720);
}

}  // namespace
}  // namespace kestrova::settings::testing

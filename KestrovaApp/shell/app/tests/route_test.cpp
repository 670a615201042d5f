#include "shell/app/kestrova_app.hpp"
#include "shell/browser/welcome_model.hpp"
#include "support/engine_script.hpp"

#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/operations.hpp"

#include <QQuickWindow>

#include <gtest/gtest.h>

namespace kestrova::shell {
namespace {

using namespace test;
using ve_ffi::FfiError;

ve_ffi::FfiTimeline timelineWithClips(int n) {
    ve_ffi::FfiTimeline t;
    t.name = "Main";
    for (int i = 0; i < n; ++i) {
        ve_ffi::FfiSaveClip clip;
        clip.id = "c" + std::to_string(i);
        clip.kind = "video";
        t.clips.push_back(clip);
    }
    return t;
}

class Route : public ::testing::Test {
protected:
    void SetUp() override {
        ve_ffi::ensure_interface();
        fake::reset();
    }
    void TearDown() override { fake::reset(); }

    void start() {
        app_ = std::make_unique<KestrovaApp>(ShellOptions{QSize(1920, 1200), [this] {
                                                               quitAfter_ = operationsCalled();
                                                               ++quits_;
                                                           }});
        ASSERT_NE(app_->window(), nullptr);
        app_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }
    QQuickWindow& window() { return *app_->window(); }
    QQuickItem* find(const char* name) { return findItem(window(), QString::fromLatin1(name)); }
    browser::WelcomeModel* browserModel() {
        auto* view = find("welcomeView");
        return view ? view->property("model").value<browser::WelcomeModel*>() : nullptr;
    }

    std::unique_ptr<KestrovaApp> app_;
    std::vector<std::string> quitAfter_;
    int quits_ = 0;
};

TEST_F(Route, OpenShowsTheEditorWithItsTimelineAndHomeComesBackFresh) {
    answer("list_projects", std::vector<ve_ffi::FfiProjectRef>{project("A", "/p/a"), project("B", "/p/b")});
    start();
    auto* model = browserModel();
    ASSERT_NE(model, nullptr);
    model->setSearch(QStringLiteral("a"));
    model->setSort(browser::SortBy::name);
    answer("load_timeline", timelineWithClips(2));
    click(window(), find("card:/p/a"));
    settle();
    EXPECT_EQ(app_->root().route(), shell::Route::editor("A", "/p/a"));
    EXPECT_EQ(textOf(find("editorProjectName")), QStringLiteral("A"));
    EXPECT_EQ(textOf(find("editorTimelineText")), QStringLiteral("2 clips"));
    EXPECT_EQ(find("welcomeView"), nullptr);

    fake::reset();
    answer("list_projects", std::vector<ve_ffi::FfiProjectRef>{project("A", "/p/a"), project("B", "/p/b")});
    click(window(), find("homeButton"));
    settle();
    EXPECT_EQ(app_->root().route(), shell::Route::welcome());
    // The new browser's cards ask for their posters afterwards, off the main thread.
    auto calls = operationsCalled();
    std::erase(calls, "project_preview_media");
    EXPECT_EQ(calls, (std::vector<std::string>{"collab_stop", "list_projects"}));
    model = browserModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->search(), QString());
    EXPECT_EQ(model->sort(), browser::SortBy::recent);

    fail("load_timeline", FfiError::Io("not available"));
    click(window(), find("card:/p/b"));
    settle();
    EXPECT_EQ(textOf(find("editorProjectName")), QStringLiteral("B"));
    EXPECT_EQ(textOf(find("editorTimelineText")), QStringLiteral("Timeline not loaded"));
    EXPECT_FALSE(app_->root().preloaded().has_value());

    fake::reset();
    window().close();
    settle();
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(quitAfter_, std::vector<std::string>{"collab_stop"});
    app_->root().shutdown();
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(countOf(operationsCalled(), "collab_stop"), 1);
}

TEST_F(Route, CreatedProjectOpensAtOnce) {
    start();
    auto made = project("Trip", "/home/u/Videos/Kestrova/Trip");
    auto* model = browserModel();
    ASSERT_NE(model, nullptr);
    fake::reset();
    answer("create_project", made);
    answer("load_timeline", timelineWithClips(0));
    model->showNew();
    model->setField(QStringLiteral(" Trip "));
    model->runPrimary();
    settle();
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"create_project", "list_projects", "load_timeline"}));
    EXPECT_EQ(argumentsOf(2), std::vector<std::string>{made.path});
    EXPECT_EQ(app_->root().route(), shell::Route::editor("Trip", made.path));
    EXPECT_EQ(textOf(find("editorTimelineText")), QStringLiteral("0 clips"));
}

TEST_F(Route, UnavailableCreateStaysInTheBrowser) {
    start();
    auto* model = browserModel();
    ASSERT_NE(model, nullptr);
    fail("create_project", FfiError::Io("not available"));
    model->showNew();
    model->setField(QStringLiteral("Trip"));
    model->runPrimary();
    settle();
    EXPECT_EQ(app_->root().route(), shell::Route::welcome());
    EXPECT_EQ(textOf(find("errorText")), QStringLiteral("create failed"));
    EXPECT_TRUE(shown(find("errorText")));
}

TEST_F(Route, ClosingTheBrowserEndsTheLoopWithoutEditorWork) {
    start();
    fake::reset();
    window().close();
    settle();
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(quitAfter_.empty());
}

}  // namespace
}  // namespace kestrova::shell

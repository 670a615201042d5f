/*
 * Checks what an EditorController holds right after it is made, what changes once it is shown, and
 * how the first user actions move its layout, tab and zoom. Tests that use make() look at the
 * state before the view is shown, while those that use open() start from a loaded editor whose
 * first preview build has been answered. Engine answers, defaults and stored view state have to be
 * in place before the controller is made, because it reads them while it is being built or opened.
 * Checks on saved files delete the file first, so that whatever is found afterwards was written by
 * the step under test.
 */
#include "editor_test_support.hpp"
#include "ve_core/log.hpp"

namespace kestrova::timeline::testing {
namespace {

using editor_model::EditorTab;
using Creation = EditorTest;

TEST_F(Creation, APreloadedTimelineIsInTheModelBeforeAnyEventAndIsNotReadAgain) {
    auto& e = make(threeClips());
    EXPECT_EQ(e.model().clips().size(), 3);
    EXPECT_TRUE(e.session().loaded());
    // The list is exact and in order: these two calls are the whole engine traffic of making an
    // editor, so a timeline read would show up here.
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"auth_status", "settings_get"}));

    e.shown();
    clock->advance(0);
    settle();
    EXPECT_EQ(countCalls("load_timeline"), 0);
}

TEST_F(Creation, WithoutABuilderThePreviewBuildsTheModelsComposition) {
    EditorParts p = parts();
    // With no builder handed in, the controller has to supply a real one, so the result comes from
    // another thread and not from builder->complete().
    p.builder = nullptr;
    editor = std::make_unique<EditorController>(
        EditorArgs{QStringLiteral("Trip"), QString::fromLatin1(projectPath), threeClips(), [this] { ++backs; }}, p);
    bool done = false;
    editor->session().rebuildPreview([&] { done = true; });
    // The build runs on the media pool and answers on the main thread.
    for (int i = 0; i < 1000 && !done; ++i) {
        // The completion arrives through this thread's event loop, so blocking here would keep it
        // from ever coming. The loop gives up after 1000 rounds of at least 5 ms each.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(editor->session().hasComposition());
}

// The editor is made but not shown, and SetUp has removed stored view states, so these are the
// built-in values and not widths left by an earlier test.
TEST_F(Creation, StartValues) {
    auto& e = make(threeClips());
    EXPECT_EQ(e.core()->tabName(), QStringLiteral("media"));
    EXPECT_EQ(e.layout()->leftPanelWidth(), 300);
    EXPECT_EQ(e.layout()->rightPanelWidth(), 300);
    EXPECT_EQ(e.layout()->timelineHeight(), 320);
    EXPECT_EQ(e.core()->pxPerSec(), 70);
    EXPECT_EQ(e.versionsUi()->currentBranch(), QStringLiteral("main"));
    EXPECT_EQ(e.timelineUi()->localCursorTime(), -1);
    EXPECT_EQ(e.timelineUi()->tlViewportW(), 800);
    EXPECT_EQ(e.timelineUi()->toolMode(), QStringLiteral("select"));
    EXPECT_TRUE(e.timelineUi()->snapEnabled());
    EXPECT_FALSE(e.layout()->leftResizeBase().has_value());
    EXPECT_FALSE(e.core()->isPlaying());
    EXPECT_FALSE(e.core()->showSettings());
    EXPECT_FALSE(e.collabUi()->collabState().has_value());
    EXPECT_EQ(e.layout()->trackH(), 58);
    EXPECT_EQ(e.layout()->gutterW(), 88);
    EXPECT_EQ(e.layout()->rulerH(), 24);
    EXPECT_EQ(e.layout()->tlMargin(), 280);
}

TEST_F(Creation, WithoutAPreloadedTimelineTheModelWaitsForTheLoad) {
    answer("load_timeline", threeClips());
    auto& e = make();
    EXPECT_TRUE(e.model().clips().isEmpty());
    EXPECT_FALSE(e.session().loaded());
    EXPECT_EQ(countCalls("load_timeline"), 0);
    // Moving the clock well forward shows that no timer started by the constructor loads the
    // timeline either.
    clock->advance(5000);
    EXPECT_EQ(countCalls("load_timeline"), 0) << "nothing runs before the view is shown";

    e.shown();
    // Nothing is settled in between: the load runs inside shown() and the model is filled when it
    // returns.
    EXPECT_EQ(countCalls("load_timeline"), 1);
    EXPECT_TRUE(e.session().loaded());
    EXPECT_EQ(e.model().clips().size(), 3);
    e.shown();
    EXPECT_EQ(countCalls("load_timeline"), 1) << "once per editor";
}

TEST_F(Creation, AFailingSignInStateOpensSignedOutAndIsLoggedOnce) {
    // The capture has to exist before the editor, since the failing call is made during
    // construction.
    ve_core::log::Capture capture;
    fail("auth_status", ffi::FfiError::Io("keyring locked"));
    auto& e = make(threeClips());
    EXPECT_FALSE(e.core()->signedIn());
    long errors = 0;
    for (const auto& r : capture.records()) errors += r.level == spdlog::level::err ? 1 : 0;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(e.model().clips().size(), 3);
}

TEST_F(Creation, TheTrackHeightPreferenceSetsTheRowHeight) {
    struct Case {
        const char* preference;
        double expected;
    };
    // Compact is 58 * 0.72 = 41.76 and tall is 58 * 1.4, which in doubles comes out just below
    // 81.2. EXPECT_EQ compares exactly, so the expected value carries that rounding. An empty or
    // differently cased preference gives the normal 58.
    for (const Case c : {Case{"compact", 41.76}, Case{"tall", 81.19999999999999}, Case{"normal", 58}, Case{"", 58},
                         Case{"TALL", 58}}) {
        // The last case's editor goes first and its saves finish before the engine is reset.
        editor.reset();
        settle();
        fake::reset();
        auto prefs = ffi::default_settings();
        prefs.track_height = c.preference;
        answer("settings_get", prefs);
        auto& e = make(threeClips());
        EXPECT_EQ(e.layout()->trackH(), c.expected) << c.preference;
        editor.reset();
    }
}

TEST_F(Creation, TheDisplayNameComesFromTheApplicationsDefaults) {
    AppDefaults::setCollabDisplayName(QStringLiteral("Ada"));
    EXPECT_EQ(make(threeClips()).collabUi()->displayName(), QStringLiteral("Ada"));
    // make() builds the new controller before the assignment frees the old one, so the first is
    // destroyed here to keep two from living at once.
    editor.reset();
    AppDefaults::setCollabDisplayName(QString());
    EXPECT_EQ(make(threeClips()).collabUi()->displayName(), QString());
}

// Loading and dragging have different limits. A stored 150 is raised to 200 and a stored 900 is
// kept, but one pixel of dragging brings the 900 down to the handle's maximum of 520.
TEST_F(Creation, StoredWidthsAreRaisedTo200AndNotCutToTheHandlesRange) {
    editor_model::ProjectViewState stored;
    stored.leftPanelWidth = 150;
    stored.rightPanelWidth = 900;
    ASSERT_TRUE(editor_model::ViewStateStore::write(projectPath, stored));
    auto& e = open();
    EXPECT_EQ(e.layout()->leftPanelWidth(), 200);
    EXPECT_EQ(e.layout()->rightPanelWidth(), 900);
    e.dragSide(QStringLiteral("right"), -1);
    EXPECT_EQ(e.layout()->rightPanelWidth(), 520);
}

TEST_F(Creation, DragsHoldTheirBaseOnlyWhileTheyRunAndSaveNothing) {
    auto& e = open();
    const auto file = editor_model::ViewStateStore::file(projectPath);
    ASSERT_TRUE(file.has_value());
    // Opening may have written the file, so it is removed here and its absence at the end speaks
    // for the drags alone.
    std::filesystem::remove(*file);

    e.dragSide(QStringLiteral("left"), 100);
    EXPECT_EQ(e.layout()->leftResizeBase(), std::optional<double>(300));
    e.dragSide(QStringLiteral("left"), 400);
    // 300 + 400 would be 700, which the handle cuts to 520.
    EXPECT_EQ(e.layout()->leftPanelWidth(), 520);
    e.endSideDrag(QStringLiteral("left"));
    EXPECT_FALSE(e.layout()->leftResizeBase().has_value());

    // A new drag starts from the 520 the last one left: 520 - 1000 is raised to the minimum of
    // 220.
    e.dragSide(QStringLiteral("left"), -1000);
    EXPECT_EQ(e.layout()->leftPanelWidth(), 220);
    e.endSideDrag(QStringLiteral("left"));

    // The right panel grows when its handle moves left, so -100 turns 300 into 400.
    e.dragSide(QStringLiteral("right"), -100);
    EXPECT_EQ(e.layout()->rightResizeBase(), std::optional<double>(300));
    EXPECT_EQ(e.layout()->rightPanelWidth(), 400);
    e.endSideDrag(QStringLiteral("right"));
    EXPECT_FALSE(e.layout()->rightResizeBase().has_value());

    // Up is negative and makes the timeline taller: 320 + 500 is cut to 560, and the opposite drag
    // stops at 180.
    e.dragTimeline(-500);
    EXPECT_EQ(e.layout()->resizeBase(), std::optional<double>(320));
    EXPECT_EQ(e.layout()->timelineHeight(), 560);
    e.dragTimeline(500);
    EXPECT_EQ(e.layout()->timelineHeight(), 180);
    e.endTimelineDrag();
    EXPECT_FALSE(e.layout()->resizeBase().has_value());

    settle();
    EXPECT_FALSE(std::filesystem::exists(*file)) << "the end of a drag writes no view state";
    EXPECT_EQ(countCalls("save_timeline"), 0);
}

TEST_F(Creation, SelectingAClipShowsItsPropertiesExceptFromVersions) {
    auto& e = open();
    struct Case {
        EditorTab from;
        EditorTab expected;
    };
    const Case cases[] = {{EditorTab::media, EditorTab::properties},  {EditorTab::review, EditorTab::properties},
                          {EditorTab::collab, EditorTab::properties}, {EditorTab::canvas, EditorTab::properties},
                          {EditorTab::versions, EditorTab::versions}, {EditorTab::properties, EditorTab::properties}};
    for (const auto& c : cases) {
        // The selection is cleared before the tab is set, so that selecting clipA is a real change
        // in each case and the tab is the one the case starts from.
        e.model().setSelected(std::nullopt);
        e.core()->setTab(c.from);
        e.model().selectOnly(idOf(clipA));
        EXPECT_EQ(e.core()->tab(), c.expected) << rawValue(c.from);
        // From one clip to another the reaction runs again.
        e.core()->setTab(c.from);
        e.model().selectOnly(idOf(clipB));
        EXPECT_EQ(e.core()->tab(), c.expected) << rawValue(c.from);
        // Clearing never switches.
        e.core()->setTab(c.from);
        e.model().setSelected(std::nullopt);
        EXPECT_EQ(e.core()->tab(), c.from);
    }
}

TEST_F(Creation, ZoomChangesWriteTheViewState) {
    auto& e = open();
    const auto file = editor_model::ViewStateStore::file(projectPath);
    ASSERT_TRUE(file.has_value());
    std::filesystem::remove(*file);
    e.core()->setPxPerSec(150);
    // The clock is not advanced: running the save queue is enough for the zoom to reach the file.
    settle();
    auto stored = editor_model::ViewStateStore::read(projectPath);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->pxPerSec, 150);
}

}  // namespace
}  // namespace kestrova::timeline::testing

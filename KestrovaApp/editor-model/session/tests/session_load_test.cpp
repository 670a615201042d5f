/*
 * Exercises how an editor session opens a project: where the timeline comes from, when the opening
 * counts as finished, and what a failed load must not write. The tests step the session by hand:
 * clock->advance() fires timers, the builder completes compositions when told to, and settle()
 * drains the save queue. Engine calls are read from the scripted fake, so a check that nothing was
 * saved only means something after the clock has passed the save delay and settle() has run.
 */
#include "editor_model/session/view_state_store.hpp"

#include "session_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrova::editor_model::testing {
namespace {

using SessionLoading = SessionTest;

TEST_F(SessionLoading, APreloadedTimelineIsNotReadAgain) {
    auto& s = make(smallTimeline());
    EXPECT_TRUE(s.loaded());
    EXPECT_EQ(model.clips().size(), 2);
    bool ended = false;
    s.loadProject([&] { ended = true; });
    EXPECT_EQ(countCalls("load_timeline"), 0);
    // Already true here, while the completion callback still waits for the builder: the two mark
    // different points of the opening.
    EXPECT_TRUE(s.bootstrapped());
    builder->completeAll();
    EXPECT_TRUE(ended);

    // A second load returns at once and touches nothing.
    const int builds = builder->requests;
    bool second = false;
    s.loadProject([&] { second = true; });
    EXPECT_TRUE(second);
    EXPECT_EQ(builder->requests, builds);
    EXPECT_EQ(countCalls("load_timeline"), 0);
}

TEST_F(SessionLoading, LoadsRunsTheHooksAndEndsAfterTheFirstSeek) {
    scriptLoad(smallTimeline());
    // Stored under the path make() uses by default, and before loadProject(), which restores the
    // 90 and 4.5 checked below.
    ASSERT_TRUE(ViewStateStore::write(std::string("/home/a/Videos/Kestrova/Trip"), ProjectViewState{90, 4.5, 400, 250, 260}));
    auto& s = make();
    EXPECT_FALSE(s.loaded());
    bool ended = false;
    // The player now keeps each seek's completion in heldSeeks until the test calls it, which
    // exposes the state between the seek's request and its end.
    player->holdSeeks = true;
    s.loadProject([&] { ended = true; });
    EXPECT_EQ(countCalls("load_timeline"), 1);
    EXPECT_TRUE(s.loaded());
    EXPECT_EQ(model.clips().size(), 2);
    EXPECT_EQ(s.pxPerSec(), 90);
    EXPECT_EQ(s.playhead(), 4.5);
    EXPECT_TRUE(hooks->calls.empty()) << "the hooks run once the main thread is free";

    clock->advance(0);
    EXPECT_EQ(hooks->calls, (std::vector<std::string>{"readChats", "loadAiIndexed", "restoreLatestChat", "refreshVcs"}));
    EXPECT_FALSE(ended);
    builder->complete();
    EXPECT_TRUE(s.hasComposition());
    EXPECT_FALSE(ended) << "the load waits for the seek";
    ASSERT_EQ(player->seeks.size(), 1u);
    EXPECT_EQ(player->seeks[0], 2700) << "4.5 s at 600 ticks per second";
    player->heldSeeks.at(0)();
    EXPECT_TRUE(ended);
    EXPECT_EQ(s.lastStructureKey(), s.structureKey());

    // Loading is not an edit: nothing gets saved.
    clock->advance(10'000);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 0);
}

TEST_F(SessionLoading, AReloadOfAnotherTimelineLeavesNothingToUndo) {
    // A branch switch, a merge or a collaborator's edit drops the steps; the
    // assistant's change is a step on the same timeline and keeps them.
    struct Case {
        const char* name;
        EditorSession::History history;
        bool canUndo;
    };
    const Case cases[] = {
        {"another timeline", EditorSession::History::clear, false},
        {"the assistant's change", EditorSession::History::keep, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // make() builds the new session before its assignment destroys the old one, so without
        // this reset two sessions would briefly share the model.
        session.reset();
        settle();
        auto& s = loadedWithItem();
        // Records two steps, to 3 and then to 5. The undo below takes back the second, leaving the
        // clip at 3 with one step to undo and one to redo.
        for (double start : {3.0, 5.0}) {
            model.snapshotForUndo();
            auto clips = model.clips();
            clips[0].edit().start = start;
            model.setClips(clips);
        }
        model.undo();
        ASSERT_TRUE(model.canRedo());
        clock->advance(10'000);
        settle();
        // Forgets the save these preparing edits caused, so the count at the end covers only what
        // follows the reload.
        fake::reset();

        ffi::FfiTimeline other = smallTimeline();
        other.clips[0].start = 7;
        int undoSignals = 0;
        const auto counting = QObject::connect(&model, &EditorModel::undoStateChanged, [&] { ++undoSignals; });
        // The snapshot holds start 3 and the reload brings 7. With keep, the undo returns to 3;
        // with clear, the snapshot is dropped as well and the clip stays at 7.
        model.snapshotForUndo();
        s.reload(other, c.history);
        EXPECT_EQ(model.canUndo(), c.canUndo);
        EXPECT_FALSE(model.canRedo());
        EXPECT_GT(undoSignals, 0);

        model.undo();
        EXPECT_EQ(model.clips()[0]->start, c.canUndo ? 3.0 : 7.0);
        clock->advance(10'000);
        settle();
        // An undo with nothing to take back changes nothing, so nothing is saved.
        EXPECT_EQ(countCalls("save_timeline"), c.canUndo ? 1 : 0);
        // The lambda refers to this pass's undoSignals, while the model outlives the pass.
        QObject::disconnect(counting);
    }
}

// Until a load succeeds, neither an edit, nor saveNow(), nor saveViewState() may write, or the
// project on disk would be replaced by content that never came from it.
TEST_F(SessionLoading, AFailedLoadIsNeverSavedOver) {
    scriptFailure("load_timeline", ffi::FfiError::Io("disk gone"));
    auto& s = make();
    bool ended = false;
    s.loadProject([&] { ended = true; });
    EXPECT_FALSE(s.loaded());
    EXPECT_EQ(s.loadError(), QStringLiteral("disk gone")) << "the engine's own words";
    clock->advance(0);
    EXPECT_EQ(hooks->calls.size(), 4u) << "the rest of the opening still runs";
    builder->completeAll();
    // The callback fires after a failure too, so a caller has to look at loaded() or loadError()
    // to learn how the opening went.
    EXPECT_TRUE(ended);

    model.addText(1);
    clock->advance(10'000);
    s.saveNow();
    s.saveViewState();
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 0);
    EXPECT_FALSE(ViewStateStore::read(std::string("/home/a/Videos/Kestrova/Trip")).has_value());

    scriptLoad(smallTimeline());
    builder->requests = 0;
    EXPECT_TRUE(s.retryLoad());
    EXPECT_TRUE(s.loaded());
    EXPECT_TRUE(s.loadError().isEmpty());
    EXPECT_EQ(model.clips().size(), 2);
    // The retry schedules its rebuild instead of starting it: nothing at 349 ms, exactly one
    // request at 350 ms.
    clock->advance(349);
    EXPECT_EQ(builder->requests, 0);
    clock->advance(1);
    EXPECT_EQ(builder->requests, 1);
    clock->advance(10'000);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 0) << "a timeline just read is not saved back";
}

TEST_F(SessionLoading, ARetryThatFailsAgainKeepsTheError) {
    scriptFailure("load_timeline", ffi::FfiError::Parse("bad file"));
    auto& s = make();
    s.loadProject();
    EXPECT_FALSE(s.retryLoad());
    EXPECT_EQ(s.loadError(), QStringLiteral("bad file"));
    EXPECT_FALSE(s.loaded());
}

struct RestoreCase {
    const char* behaviour;
    std::string file;
    ProjectViewState expected;
};

// The cases fix these limits: pxPerSec 2 to 600, timelineHeight 180 to 560, playhead at least 0,
// leftPanelWidth at least 200. A left width of 5000 passes unchanged.
TEST_F(SessionLoading, ViewStateIsRestoredWithinBounds) {
    const ProjectViewState initial;
    // Out of range values are corrected one by one, but a missing key, a wrong type or an
    // oversized file rejects the whole file and leaves the defaults. The huge case has every key
    // valid, so only its length of over 70 KiB can be the reason.
    const RestoreCase cases[] = {
        {"low values are raised",
         R"({"pxPerSec":1,"playhead":-3,"timelineHeight":100,"leftPanelWidth":150,"rightPanelWidth":900})",
         {2, 0, 180, 200, 900}},
        {"high values are lowered",
         R"({"pxPerSec":1000,"playhead":3,"timelineHeight":900,"leftPanelWidth":5000,"rightPanelWidth":200})",
         {600, 3, 560, 5000, 200}},
        {"a missing key changes nothing",
         R"({"pxPerSec":1,"playhead":-3,"timelineHeight":100,"leftPanelWidth":150})", initial},
        {"a text value changes nothing",
         R"({"pxPerSec":1,"playhead":"0","timelineHeight":100,"leftPanelWidth":150,"rightPanelWidth":900})", initial},
        {"a huge file changes nothing",
         R"({"pxPerSec":1,"playhead":0,"timelineHeight":100,"leftPanelWidth":150,"rightPanelWidth":900,"x":")" +
             std::string(70 * 1024, 'y') + "\"}",
         initial},
        {"an extra key is ignored",
         R"({"extra":true,"pxPerSec":80,"playhead":1,"timelineHeight":300,"leftPanelWidth":300,"rightPanelWidth":300})",
         {80, 1, 300, 300, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const QString path = QStringLiteral("/p/%1").arg(c.behaviour);
        {
            // The inner block closes the stream, so the full text is on disk before loadProject()
            // reads it.
            std::ofstream out(*ViewStateStore::file(path.toStdString()), std::ios::binary | std::ios::trunc);
            out << c.file;
        }
        EditorSession s(QStringLiteral("P"), path, ffi::FfiTimeline{}, model, parts());
        s.loadProject();
        EXPECT_EQ(s.pxPerSec(), c.expected.pxPerSec);
        EXPECT_EQ(s.playhead(), c.expected.playhead);
        EXPECT_EQ(s.timelineHeight(), c.expected.timelineHeight);
        EXPECT_EQ(s.leftPanelWidth(), c.expected.leftPanelWidth);
        EXPECT_EQ(s.rightPanelWidth(), c.expected.rightPanelWidth);
        builder->completeAll();
    }
}

TEST_F(SessionLoading, ViewStateIsWrittenOnlyOnceLoaded) {
    scriptFailure("load_timeline", ffi::FfiError::Io("disk gone"));
    auto& unloaded = make();
    unloaded.setPxPerSec(99);
    unloaded.saveViewState();
    settle();
    EXPECT_FALSE(ViewStateStore::read(std::string("/home/a/Videos/Kestrova/Trip")).has_value());

    // Destroys the first session, so `unloaded` dangles from here on. A preloaded timeline counts
    // as loaded without loadProject(), which is why saveViewState() writes this time.
    auto& s = make(smallTimeline());
    s.setPxPerSec(140);
    s.setPlayhead(12.5);
    s.setTimelineHeight(333);
    s.setLeftPanelWidth(210);
    s.setRightPanelWidth(420);
    s.saveViewState();
    settle();
    EXPECT_EQ(ViewStateStore::read(std::string("/home/a/Videos/Kestrova/Trip")),
              (ProjectViewState{140, 12.5, 333, 210, 420}));
}

}  // namespace
}  // namespace kestrova::editor_model::testing

/*
 * Checks when an edit leads to a look refresh, a rebuild, a save or nothing. An edit to the model
 * makes the session set waits on a hand-moved clock; when one falls due the builder gets a
 * request, and the player changes once the test completes it. The tests pin the delays from both
 * sides: 120 ms for a look, 350 ms for a rebuild, with the save at 600 ms. Time has to be advanced
 * before a build can be completed, and settle() has to run before engine calls are counted.
 */
#include "session_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrova::editor_model::testing {
namespace {

using PreviewScheduling = SessionTest;

// Writes the whole list back without naming the changed clip, so the session has to work out from
// the keys what kind of change it was. The model must hold at least one clip.
void editFirst(EditorModel& m, const std::function<void(TimelineClipFields&)>& f) {
    auto clips = m.clips();
    f(clips[0].edit());
    m.setClips(clips);
}

struct ChangeCase {
    const char* behaviour;
    std::function<void(EditorModel&)> change;
};

TEST_F(PreviewScheduling, LookOnlyChangesRefreshTheCurrentItem) {
    const ChangeCase cases[] = {
        {"opacity", [](EditorModel& m) { editFirst(m, [](auto& c) { c.opacity = 0.4; }); }},
        {"volume", [](EditorModel& m) { editFirst(m, [](auto& c) { c.volumeDb = -3; }); }},
        {"pan", [](EditorModel& m) { editFirst(m, [](auto& c) { c.pan = 0.2; }); }},
        {"fade", [](EditorModel& m) { editFirst(m, [](auto& c) { c.fadeIn = 1; }); }},
        {"crop edge", [](EditorModel& m) { editFirst(m, [](auto& c) { c.cropLeft = 0.1; }); }},
        {"font", [](EditorModel& m) { editFirst(m, [](auto& c) { c.font = "Serif"; }); }},
        {"transition", [](EditorModel& m) { editFirst(m, [](auto& c) { c.transInKind = "fade"; }); }},
        {"canvas colour", [](EditorModel& m) { m.setBgColor("#202020"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        auto& s = loadedWithItem();
        s.setPlaying(true);
        // Kept to show that the item is the same one after the look was applied.
        const auto item = player->current;
        c.change(model);
        // Silent at 119 ms and building at 120 ms: the two steps fix the delay to the millisecond.
        clock->advance(119);
        EXPECT_EQ(builder->requests, 0);
        clock->advance(1);
        ASSERT_EQ(builder->requests, 1);
        const auto look = builder->complete();
        ASSERT_EQ(player->looks.size(), 1u);
        EXPECT_EQ(player->looks[0].first, *item);
        EXPECT_EQ(player->looks[0].second, look);
        EXPECT_EQ(player->current, item);
        EXPECT_EQ(player->replacements, 0);
        EXPECT_TRUE(player->seeks.empty());
        // 120 + 480 = 600 ms, the moment of the save. This also passes 350 ms, so the request
        // count below shows that no rebuild followed the look.
        clock->advance(480);
        settle();
        EXPECT_EQ(countCalls("save_timeline"), 1) << "saved at +600 ms";
        EXPECT_TRUE(s.isPlaying());
        EXPECT_EQ(builder->requests, 1);
        // Ends this case's session so that it cannot react to the next case's edits. The counts
        // above start from zero in each pass, which relies on loadedWithItem() starting afresh.
        session.reset();
    }
}

TEST_F(PreviewScheduling, StructuralChangesRebuildAndSeekToThePlayhead) {
    const ChangeCase cases[] = {
        {"move", [](EditorModel& m) { editFirst(m, [](auto& c) { c.start = 3; }); }},
        {"trim", [](EditorModel& m) { editFirst(m, [](auto& c) { c.duration = 2, c.sourceIn = 1; }); }},
        {"lane", [](EditorModel& m) { editFirst(m, [](auto& c) { c.track = 1; }); }},
        {"speed", [](EditorModel& m) { editFirst(m, [](auto& c) { c.speed = 2; }); }},
        {"reverse", [](EditorModel& m) { editFirst(m, [](auto& c) { c.reverse = true; }); }},
        {"added clip", [](EditorModel& m) { m.addText(1); }},
        {"added media",
         [](EditorModel& m) {
             auto media = m.media();
             MediaItem item;
             item.id = QUuid::createUuid();
             item.url = QUrl::fromLocalFile("/m/new.mov");
             media.append(item);
             m.setMedia(media);
         }},
        {"canvas size", [](EditorModel& m) { m.setProjHeight(1080); }},
        {"frame rate", [](EditorModel& m) { m.setFrameRate(50); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        auto& s = loadedWithItem();
        s.setPlayhead(2.5);
        s.setPlaying(true);
        const auto item = player->current;
        c.change(model);
        clock->advance(349);
        EXPECT_EQ(builder->requests, 0);
        clock->advance(1);
        ASSERT_EQ(builder->requests, 1);
        builder->complete();
        EXPECT_NE(player->current, item);
        EXPECT_EQ(player->replacements, 1);
        // The playhead at 2.5 becomes 2.5 * 600 = 1500 ticks. A single entry also shows that
        // setting the playhead beforehand did not reach the player as a seek.
        EXPECT_EQ(player->seeks, (std::vector<std::int64_t>{1500}));
        // The order matters: a seek made before the replacement would move the old item.
        EXPECT_EQ(player->events, (std::vector<std::string>{"replace", "seek"}));
        EXPECT_TRUE(s.isPlaying());
        EXPECT_FALSE(player->playing) << "a rebuild neither plays nor pauses";
        EXPECT_EQ(s.lastStructureKey(), s.structureKey());
        session.reset();
    }
}

TEST_F(PreviewScheduling, ARebuildWaitsForTheLastStructuralChange) {
    loadedWithItem();
    editFirst(model, [](auto& c) { c.start = 3; });
    clock->advance(200);
    editFirst(model, [](auto& c) { c.start = 4; });
    // The second edit at 200 ms starts the wait again. At 549 ms nothing has been built, although
    // the first edit alone would have been due at 350 ms; the build comes at 550 ms.
    clock->advance(349);
    EXPECT_EQ(builder->requests, 0);
    clock->advance(1);
    EXPECT_EQ(builder->requests, 1);
}

TEST_F(PreviewScheduling, MarkersAndUnloadedSessionsScheduleNothing) {
    loadedWithItem();
    model.setMarkers({});
    // Far beyond all the delays, so a wait set by the marker change would have shown itself.
    clock->advance(10'000);
    settle();
    EXPECT_EQ(builder->requests, 0);
    EXPECT_TRUE(engineCalls().empty());
    session.reset();

    // Has to be scripted before make(), which is where the session loads. With the load failed,
    // the edits below must not even set a wait.
    scriptFailure("load_timeline", ffi::FfiError::Io("disk gone"));
    make();
    editFirst(model, [](auto& c) { c.start = 9; });
    model.setBgColor("#FFFFFF");
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(PreviewScheduling, ALookChangeAfterAStructuralOneRunsBoth) {
    loadedWithItem();
    editFirst(model, [](auto& c) { c.start = 3; });
    clock->advance(100);
    editFirst(model, [](auto& c) { c.opacity = 0.5; });
    // The look was asked for at 100 ms and is due at 220 ms; this stops at 219 ms. The rebuild
    // keeps its own time of 350 ms, as a look change does not push it back.
    clock->advance(119);
    EXPECT_EQ(builder->requests, 0);
    clock->advance(1);
    EXPECT_EQ(builder->requests, 1) << "the look refresh at +220 ms";
    builder->complete();
    EXPECT_EQ(player->looks.size(), 1u);
    clock->advance(129);
    EXPECT_EQ(builder->requests, 1);
    clock->advance(1);
    EXPECT_EQ(builder->requests, 2) << "the rebuild at +350 ms";
    builder->complete();
    EXPECT_EQ(player->replacements, 1);
}

TEST_F(PreviewScheduling, AStructuralChangeCancelsAPendingLook) {
    loadedWithItem();
    editFirst(model, [](auto& c) { c.opacity = 0.5; });
    clock->advance(50);
    editFirst(model, [](auto& c) { c.start = 3; });
    // The structural edit came at 50 ms, so this stops at 399 ms. It passes 120 ms, when the
    // cancelled look would have been due.
    clock->advance(349);
    EXPECT_EQ(builder->requests, 0);
    clock->advance(1);
    EXPECT_EQ(builder->requests, 1) << "only the rebuild, at +400 ms";
    builder->complete();
    clock->advance(5'000);
    EXPECT_EQ(builder->requests, 1);
    EXPECT_TRUE(player->looks.empty());
    EXPECT_EQ(player->replacements, 1);
}

TEST_F(PreviewScheduling, ALookWithoutAnItemRebuildsAndNoneRemovesTheItem) {
    auto& s = loadedWithItem();
    // A build that gives none empties the player.
    editFirst(model, [](auto& c) { c.start = 3; });
    clock->advance(350);
    // Completes the rebuild with a null composition, which makes the player drop its item.
    builder->complete(0, false);
    EXPECT_FALSE(player->current.has_value());
    EXPECT_FALSE(s.hasComposition());

    editFirst(model, [](auto& c) { c.opacity = 0.3; });
    // The change still waits the 120 ms of a look; what differs is that the finished build is
    // installed as a new item. The count of 2 includes the rebuild above.
    clock->advance(120);
    ASSERT_EQ(builder->requests, 2);
    builder->complete();
    EXPECT_TRUE(player->current.has_value()) << "a look refresh without an item is a rebuild";
    EXPECT_TRUE(s.hasComposition());
    EXPECT_TRUE(player->looks.empty());
}

TEST_F(PreviewScheduling, AReloadRebuildsOnceAndSavesNothing) {
    auto& s = loadedWithItem();
    auto other = smallTimeline();
    other.clips[0].start = 7;
    other.clips.push_back(clipRecord("", "clip-9"));
    s.reload(other);
    EXPECT_TRUE(s.loaded());
    EXPECT_EQ(model.clips().size(), 3);
    clock->advance(349);
    EXPECT_EQ(builder->requests, 0);
    clock->advance(1);
    EXPECT_EQ(builder->requests, 1);
    builder->complete();
    // Leaves ample time for a second build or a save. A reload must cause neither, as its content
    // did not come from an edit.
    clock->advance(10'000);
    settle();
    EXPECT_EQ(builder->requests, 1);
    EXPECT_EQ(countCalls("save_timeline"), 0);
}

TEST_F(PreviewScheduling, AnOlderBuildNeverReplacesANewerOne) {
    auto& s = loadedWithItem();
    editFirst(model, [](auto& c) { c.start = 3; });
    clock->advance(350);
    const QString olderKey = s.structureKey();
    editFirst(model, [](auto& c) { c.start = 4; });
    clock->advance(350);
    // Index 0 is the older build, with the clip at 3, and index 1 the newer, with it at 4.
    // Installing the older one last would show a position the model no longer has.
    ASSERT_EQ(builder->pending.size(), 2u);
    const QString newerKey = s.structureKey();
    ASSERT_NE(olderKey, newerKey);

    builder->complete(1);  // the newer build finishes first
    const auto newer = player->current;
    EXPECT_EQ(s.lastStructureKey(), newerKey);
    builder->complete(0);  // then the older one
    EXPECT_EQ(player->current, newer);
    EXPECT_EQ(player->replacements, 1);
    EXPECT_EQ(s.lastStructureKey(), newerKey);
}

TEST_F(PreviewScheduling, ALookBuiltBeforeARebuildIsDropped) {
    loadedWithItem();
    editFirst(model, [](auto& c) { c.opacity = 0.5; });
    clock->advance(120);  // the look build starts
    ASSERT_EQ(builder->pending.size(), 1u);
    // The look's wait is already over and its build requested, so there is no wait left to cancel.
    // The result has to be turned away when it arrives.
    editFirst(model, [](auto& c) { c.start = 3; });
    clock->advance(350);
    ASSERT_EQ(builder->pending.size(), 2u);
    builder->complete(1);  // the rebuild installs its item
    builder->complete(0);  // the look built for the old item arrives late
    EXPECT_TRUE(player->looks.empty());
}

TEST_F(PreviewScheduling, SessionsGoneWithWorkPendingLeaveNothingBehind) {
    auto& s = loadedWithItem();
    editFirst(model, [](auto& c) { c.opacity = 0.5; });
    clock->advance(120);
    editFirst(model, [](auto& c) { c.start = 3; });
    clock->advance(350);
    std::promise<void> release;
    // A shared future can be copied, and so can the lambda that holds it.
    auto gate = release.get_future().share();
    // Blocks the save queue, so the save asked for next is still waiting when the session is
    // destroyed.
    queue->submit([gate] { gate.wait(); });
    s.saveNow();
    player->holdSeeks = true;
    session.reset();
    // Both callbacks now run without their session and must leave the player alone.
    builder->completeAll();
    release.set_value();
    settle();
    clock->advance(10'000);
    EXPECT_EQ(player->replacements, 0);
    // The save already queued is still written. At 470 ms the delayed save was still to come, so a
    // count of one shows that it went away with the session.
    EXPECT_EQ(countCalls("save_timeline"), 1);
}

}  // namespace
}  // namespace kestrova::editor_model::testing

/*
 * Tests which captions show at a given time, and how a drag moves, saves and undoes them. The drag
 * tests run the controller directly on a real session, without a view, on a canvas of 960x540
 * points, and read the results back from the model.
 */
#include "render/stage/caption_drag_controller.hpp"
#include "render/stage/text_captions.hpp"
#include "stage_session.hpp"

namespace kestrova::render::testing {
namespace {

using editor_model::TimelineClip;

// The clip runs from 2 to 5 seconds: its start belongs to it, its end does not.
TEST(CaptionsAt, ShowsTextClipsWhoseIntervalHoldsThePlayhead) {
    TimelineClip text = TimelineClip::newText(2.0);
    text.edit().duration = 3.0;
    const QList<TimelineClip> clips{text};
    const std::pair<double, bool> cases[] = {{1.99, false}, {2.0, true}, {4.99, true}, {5.0, false}};
    for (const auto& [t, shown] : cases) EXPECT_EQ(captionsAt(clips, t).size(), shown ? 1 : 0) << t;
}

const char* const kA = "5A2B3C4D-0000-4000-8000-00000000000A";
const char* const kB = "5A2B3C4D-0000-4000-8000-00000000000B";
const char* const kC = "5A2B3C4D-0000-4000-8000-00000000000C";

class CaptionDrag : public StageSession {
protected:
    // A and B share track 3, one after the other, at (0.8, 0.5) and (0.2, 0.2). C sits alone on
    // track 4 at (0.5, 0.9) and shows whether a drag leaks into other tracks.
    editor_model::EditorSession& openCaptions() {
        return open(timelineOf(10, {textRecord(kA, 3, 0, 5, 0.8, 0.5), textRecord(kB, 3, 5, 5, 0.2, 0.2),
                                    textRecord(kC, 4, 0, 5, 0.5, 0.9)}),
                    true);
    }
    // Looks the clip up anew at each call, because a move hands the model a new list. A missing id
    // throws, which fails the test.
    const editor_model::TimelineClipFields& clip(const char* id) {
        for (const auto& c : model.clips()) {
            if (c->id == QUuid::fromString(QLatin1String(id))) return *c;
        }
        throw std::runtime_error("no such clip");
    }
};

TEST_F(CaptionDrag, ADragBelowTheMinimumDistanceChangesAndSavesNothing) {
    openCaptions();
    CaptionDragController drag(*session);
    drag.begin(QUuid::fromString(QLatin1String(kA)));
    drag.change(3, 4, 960, 540);  // 5 points
    EXPECT_FALSE(drag.textDragBase().has_value());
    drag.end();
    EXPECT_DOUBLE_EQ(clip(kA).posX, 0.8);
    EXPECT_FALSE(model.canUndo());
    EXPECT_EQ(saves(), 0);
}

TEST_F(CaptionDrag, PositionsStayOnTheCanvas) {
    openCaptions();
    CaptionDragController drag(*session);
    drag.begin(QUuid::fromString(QLatin1String(kA)));
    // 480 / 960 adds 0.5 to 0.8, and 1.3 is clamped to 1.0.
    drag.change(480, 0, 960, 540);  // half the canvas width from 0.8
    EXPECT_DOUBLE_EQ(clip(kA).posX, 1.0);
    // Still counted from the base 0.8, not from the clamped 1.0; both axes fall below 0.
    drag.change(-2000, -2000, 960, 540);
    EXPECT_DOUBLE_EQ(clip(kA).posX, 0.0);
    EXPECT_DOUBLE_EQ(clip(kA).posY, 0.0);
    drag.end();
}

TEST_F(CaptionDrag, MovesTheWholeTrackWithOneUndoStepAndOneSave) {
    openCaptions();
    CaptionDragController drag(*session);
    drag.begin(QUuid::fromString(QLatin1String(kA)));
    drag.change(-96, 54, 960, 540);
    // Replaces the first offset instead of adding to it: -0.2 and +0.2 from (0.8, 0.5) give (0.6,
    // 0.7). Summing both calls would give (0.5, 0.8).
    drag.change(-192, 108, 960, 540);
    ASSERT_TRUE(drag.textDragBase().has_value());
    EXPECT_DOUBLE_EQ(drag.textDragBase()->x, 0.8);
    EXPECT_EQ(saves(), 0);  // nothing is saved while dragging
    drag.end();
    EXPECT_FALSE(drag.textDragBase().has_value());
    EXPECT_EQ(saves(), 1);

    EXPECT_NEAR(clip(kA).posX, 0.6, 1e-12);
    EXPECT_NEAR(clip(kA).posY, 0.7, 1e-12);
    EXPECT_NEAR(clip(kB).posX, 0.6, 1e-12);  // the same track, off screen at the playhead
    EXPECT_NEAR(clip(kB).posY, 0.7, 1e-12);
    EXPECT_DOUBLE_EQ(clip(kC).posX, 0.5);
    EXPECT_DOUBLE_EQ(clip(kC).posY, 0.9);

    // One undo restores both clips of the track and leaves nothing to undo, so the two moves
    // shared one snapshot.
    model.undo();
    EXPECT_DOUBLE_EQ(clip(kA).posX, 0.8);
    EXPECT_DOUBLE_EQ(clip(kB).posX, 0.2);
    EXPECT_DOUBLE_EQ(clip(kB).posY, 0.2);
    EXPECT_DOUBLE_EQ(clip(kC).posX, 0.5);
    EXPECT_FALSE(model.canUndo());
}

TEST_F(CaptionDrag, ACancelledDragEndsLikeARelease) {
    openCaptions();
    CaptionDragController drag(*session);
    drag.begin(QUuid::fromString(QLatin1String(kC)));
    // -54 / 540 is -0.1, which takes C from 0.9 to 0.8.
    drag.change(0, -54, 960, 540);
    // The view reports a lost grab as an end.
    drag.end();
    EXPECT_FALSE(drag.textDragBase().has_value());
    EXPECT_EQ(saves(), 1);
    EXPECT_NEAR(clip(kC).posY, 0.8, 1e-12);
}

}  // namespace
}  // namespace kestrova::render::testing

/*
 * Drives a TimelineController over a loaded editor without any window. The tests act on one side,
 * the controller or the editor's model, and read the outcome from the other, so they cover both
 * the commands and the values the controller derives. Pixel figures assume the zoom of 70 points
 * per second that the editor opens with, unless a test sets another. Saving is deferred, so tests
 * that count saves call settle() before they look.
 */
#include "timeline_test_support.hpp"

#include "timeline/has_selection.hpp"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace kestrova::timeline::testing {
namespace {

using Timeline = TimelineTest;

// Joins id and label so that one comparison covers the rows' order, ids and labels together.
QStringList rowIds(const TimelineController& t) {
    QStringList out;
    for (const auto& row : t.rows()) out << row.id + "/" + row.label;
    return out;
}

// Keeps the lane model's own order, so the comparisons check order as well as membership.
std::vector<QUuid> rowClipIds(const TimelineController& t, const char* rowId) {
    std::vector<QUuid> out;
    for (const auto& c : t.laneModel(QString::fromLatin1(rowId))->all()) out.push_back(c.id);
    return out;
}

TEST_F(Timeline, AnEmptyModelHasOneVideoRowAndShowsTheHintWhichAMarkerDoesNotHide) {
    openTimeline(timelineOf({}, {ffi::FfiMarker{markerId, 1.5, "", "#22C55E"}}));
    EXPECT_EQ(rowIds(*timeline), QStringList{"V0/V1"});
    EXPECT_TRUE(timeline->showEmptyHint());
    EXPECT_EQ(timeline->clipCountText(), QStringLiteral("0 clips"));
}

TEST_F(Timeline, RowsFollowTheTracksAndEachClipIsInItsOwnFamilysRow) {
    auto& e = openTimeline(timelineOf({clipRecord(clipA, 0, 3, "text", 1), clipRecord(clipB, 1, 2, "audio", 0)}));
    // The clip sits on track 1, yet the empty V0 stays below it. Ids count from 0 and labels from
    // 1, so id A0 reads A1.
    EXPECT_EQ(rowIds(*timeline), (QStringList{"V0/V1", "V1/V2", "A0/A1"}));
    EXPECT_TRUE(rowClipIds(*timeline, "V0").empty());
    EXPECT_EQ(rowClipIds(*timeline, "V1"), std::vector<QUuid>{idOf(clipA)});
    EXPECT_EQ(rowClipIds(*timeline, "A0"), std::vector<QUuid>{idOf(clipB)});
    EXPECT_FALSE(timeline->showEmptyHint());

    // The last clip leaving a track takes its row away.
    auto clips = e.model().clips();
    clips.removeAt(1);
    e.model().setClips(clips, {idOf(clipB)});
    EXPECT_EQ(rowIds(*timeline), (QStringList{"V0/V1", "V1/V2"}));
}

TEST_F(Timeline, AnAudioRowExistsWhileAudioIsDraggedIn) {
    auto t = threeClips();
    // The drag carries just an id. The bin entry behind that id is what makes it audio, so the
    // item has to be in the timeline's media first.
    t.media.push_back(ffi::FfiSaveMedia{audioMedia, "/media/song.wav", "song", "audio", 12});
    auto& e = openTimeline(t);
    QSignalSpy rows(timeline.get(), &TimelineController::rowsChanged);
    e.model().setDragging(idOf(audioMedia));
    EXPECT_EQ(rowIds(*timeline), (QStringList{"V0/V1", "A0/A1"}));
    e.model().setDragging(std::nullopt);
    EXPECT_EQ(rowIds(*timeline), QStringList{"V0/V1"});
    // One signal for the row's arrival and one for its removal; more would mean needless
    // rebuilding of the rows.
    EXPECT_EQ(rows.count(), 2);
}

TEST_F(Timeline, TheDropGhostIsPlacedOnlyForADraggedItemOfTheBin) {
    auto& e = openTimeline();
    // A start time alone shows nothing: the ghost also needs a dragged id that the bin can
    // resolve, since its width comes from that item's length.
    e.timelineUi()->setGhostStart(2.0);
    EXPECT_FALSE(timeline->ghostVisible());
    e.model().setDragging(QUuid::createUuid());  // not in the bin
    EXPECT_FALSE(timeline->ghostVisible());
    e.model().setDragging(idOf("0E984725-C51C-4BF4-9960-E1C80E27ABA0"));
    e.timelineUi()->setGhostRow(1);
    EXPECT_TRUE(timeline->ghostVisible());
    // 2 s at 70 points per second is 140, plus the one-point inset of a clip body. The width below
    // is a 60 s item less two points, the same rule as for clips.
    EXPECT_EQ(timeline->ghostX(), 141);
    EXPECT_EQ(timeline->ghostWidth(), 60 * 70 - 2);
    EXPECT_EQ(timeline->ghostY(), 24 + 59 + 5);
}

TEST_F(Timeline, ContentWidthFollowsTheClipsTheZoomAndTheAvailableWidth) {
    openTimeline(timelineOf({}));
    timeline->setAvailableWidth(700);
    // 700 less the 88-point gutter leaves 612. With no clips the content is ten seconds plus 40,
    // so 10 * 70 + 40 = 740, which is wider than the lanes.
    EXPECT_EQ(editor->timelineUi()->tlViewportW(), 612);
    EXPECT_EQ(timeline->contentWidth(), 740);
    timeline->setAvailableWidth(1600);
    // Here the lanes win: 1600 - 88 = 1512 is more than 740.
    EXPECT_EQ(timeline->contentWidth(), 1512);
    timeline->setAvailableWidth(700);
    editor->model().setClips({}, {});
    auto t = timelineOf({clipRecord(clipA, 0, 30)});
    editor->session().reload(t);
    // The clip's 30 s now decide: 30 * 70 + 40 = 2140.
    EXPECT_EQ(timeline->contentWidth(), 2140);
}

TEST_F(Timeline, ScrollReportsMoveTheRoundedOffsetInSixtyPointSteps) {
    openTimeline();
    struct Case {
        double origin, scrollX;
    };
    // Offsets round to the nearest multiple of 60 and halves go up: 29 gives 0, 31 gives 60, and
    // 90, which is 1.5 steps, gives 120.
    for (const Case& c : {Case{29, 0}, Case{31, 60}, Case{90, 120}, Case{100, 120}, Case{0, 0}}) {
        timeline->scrolledTo(c.origin);
        EXPECT_EQ(editor->timelineUi()->tlScrollX(), c.scrollX) << c.origin;
    }
}

TEST_F(Timeline, ScrubbingStopsPlaybackAndSeeksExactlyWithinTheTimeline) {
    auto& e = openTimeline();  // 6 s long
    e.core()->setPlaying(true);
    // The fake player is set by hand to match the core, and its earlier seeks are dropped so that
    // the list holds the scrub's alone.
    fakePlayer->playing = true;
    fakePlayer->seeks.clear();
    timeline->scrubAt(350);
    EXPECT_FALSE(e.core()->isPlaying());
    EXPECT_FALSE(fakePlayer->playing);
    EXPECT_EQ(e.core()->playhead(), 5.0);
    // The player is asked in 600ths of a second: 350 / 70 = 5 s, and 5 * 600 = 3000.
    EXPECT_EQ(fakePlayer->seeks, std::vector<std::int64_t>{3000});
    timeline->scrubAt(-50);
    EXPECT_EQ(e.core()->playhead(), 0);
    timeline->scrubAt(10'000);
    EXPECT_EQ(e.core()->playhead(), 6);
    // Clamping cannot place a value that is not a number, so the playhead has to stay at the 6 s
    // left by the line before.
    timeline->scrubAt(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(e.core()->playhead(), 6);
}

TEST_F(Timeline, HoverSetsThePointersTimeAndLeavingClearsIt) {
    auto& e = openTimeline();
    timeline->hoverAt(140);
    EXPECT_EQ(e.timelineUi()->localCursorTime(), 2.0);
    timeline->hoverAt(-20);
    EXPECT_EQ(e.timelineUi()->localCursorTime(), 0);
    timeline->hoverLeft();
    // -1 stands for no pointer. It has to differ from 0, which is a real position and is what a
    // pointer left of the start is held to.
    EXPECT_EQ(e.timelineUi()->localCursorTime(), -1);
}

TEST_F(Timeline, ZoomWritersKeepToTheLimitsAndIgnoreWhatIsNotANumber) {
    auto& e = openTimeline();
    e.core()->setPxPerSec(2.5);
    // 2.5 / 1.5 is about 1.67, below the least zoom, so it stops at 2. Likewise 500 * 1.5 = 750
    // stops at 600.
    timeline->zoomOut();
    EXPECT_EQ(e.core()->pxPerSec(), 2);
    e.core()->setPxPerSec(500);
    timeline->zoomIn();
    EXPECT_EQ(e.core()->pxPerSec(), 600);
    e.core()->setPxPerSec(70);
    for (int i = 0; i < 5; ++i) timeline->zoomIn();
    // 70 * 1.5^5 = 531.5625 exactly, because multiplying by 1.5 loses no bits here, so plain
    // equality holds. One more step would pass 600.
    EXPECT_EQ(e.core()->pxPerSec(), 531.5625);
    timeline->zoomIn();
    EXPECT_EQ(e.core()->pxPerSec(), 600);
    timeline->zoomFromSlider(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(e.core()->pxPerSec(), 600);
    timeline->zoomFromSlider(0);
    EXPECT_EQ(e.core()->pxPerSec(), 2);
    timeline->zoomFromSlider(1);
    EXPECT_NEAR(e.core()->pxPerSec(), 600, 1e-9);
    e.core()->setPxPerSec(70);
    // The slider is logarithmic: ln(70 / 2) / ln(600 / 2) is about 0.6233.
    EXPECT_NEAR(timeline->sliderValue(), 0.6233, 0.0001);
}

TEST_F(Timeline, ToolsSwitchAndZoomRecordNoUndoStepWhileSplitRecordsOne) {
    auto& e = openTimeline();
    timeline->selectTool(QStringLiteral("razor"));
    EXPECT_EQ(e.timelineUi()->toolMode(), QStringLiteral("razor"));
    // An unknown tool name leaves the current tool in place.
    timeline->selectTool(QStringLiteral("hammer"));
    EXPECT_EQ(e.timelineUi()->toolMode(), QStringLiteral("razor"));
    timeline->toggleSnapping();
    EXPECT_FALSE(e.timelineUi()->snapEnabled());
    timeline->zoomIn();
    EXPECT_FALSE(e.model().canUndo());

    e.seekTo(6);  // over no clip's inside
    // At 6 s, the very end, there is nothing to cut: three clips stay three. The undo step is
    // recorded all the same.
    timeline->splitAtPlayhead();
    EXPECT_TRUE(e.model().canUndo());
    EXPECT_EQ(e.model().clips().size(), 3);
}

TEST_F(Timeline, DeleteAndRippleDeleteWaitForASelection) {
    auto& e = openTimeline();
    EXPECT_FALSE(timeline->hasSelection());
    // Without a selection both commands must leave the clips alone and also record no undo step.
    timeline->deleteSelected();
    timeline->rippleDelete();
    EXPECT_EQ(e.model().clips().size(), 3);
    EXPECT_FALSE(e.model().canUndo());
    QSignalSpy selection(timeline.get(), &TimelineController::hasSelectionChanged);
    e.model().selectOnly(idOf(clipA));
    // At least one signal is required, not exactly one, so a repeated notice does not fail the
    // test.
    EXPECT_GE(selection.count(), 1);
    EXPECT_TRUE(timeline->hasSelection());
    timeline->rippleDelete();
    ASSERT_EQ(e.model().clips().size(), 2);
    // Clip A was the first clip, so what is now first must have moved back to 0 to fill its place.
    EXPECT_EQ(e.model().clips()[0]->start, 0);  // the gap closed
    e.model().selectOnly(idOf(clipC));
    timeline->deleteSelected();
    EXPECT_EQ(e.model().clips().size(), 1);
}

TEST_F(Timeline, MarkersAreAddedSortedStablyNamelessAndOrange) {
    auto& e = openTimeline(timelineOf({clipRecord(clipA, 0, 6)}));
    e.seekTo(3.2);
    timeline->addMarkerAtPlayhead();
    // A second marker at the same time shows that equal times keep the order in which they were
    // added.
    timeline->addMarkerAtPlayhead();
    e.seekTo(1.0);
    timeline->addMarkerAtPlayhead();
    const auto& markers = e.model().markers();
    ASSERT_EQ(markers.size(), 3);
    EXPECT_EQ(markers[0].time, 1.0);
    EXPECT_EQ(markers[1].time, 3.2);
    EXPECT_EQ(markers[2].time, 3.2);
    EXPECT_EQ(timeline->markersValue().size(), 3);
    for (const auto& m : markers) {
        EXPECT_EQ(m.name, QString());
        EXPECT_EQ(m.color, QStringLiteral("#F97316"));
    }
    // The later of the two at 3.2 comes after the earlier.
    settle();
    const auto saved = savedTimelines();
    ASSERT_EQ(saved.size(), 3);
    // Each add saved once. The second save predates the marker at 1.0, so its index 1 is the
    // marker that ends up at index 2 in the model.
    EXPECT_EQ(saved[1].markers.size(), 2);
    EXPECT_EQ(saved[1].markers[1].id, e.session().converter().identifiers().write(markers[2].id));
}

TEST_F(Timeline, EachMarkerOperationIsOneUndoStepAndOneImmediateSaveAndUndoLeavesMarkers) {
    auto& e = openTimeline();
    struct Step {
        // Names the operation in a failure message, since all steps run through the same checks.
        const char* what;
        std::function<void()> run;
    };
    const QString known = QString::fromLatin1(markerId);
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::vector<Step> steps{
        {"add", [&] { timeline->addMarkerAtPlayhead(); }},
        {"recolour", [&] { timeline->setMarkerColor(known, QStringLiteral("#EF4444")); }},
        {"recolour unknown", [&] { timeline->setMarkerColor(unknown, QStringLiteral("#EF4444")); }},
        {"delete unknown", [&] { timeline->deleteMarker(unknown); }},
        {"delete", [&] { timeline->deleteMarker(known); }},
        {"delete garbage", [&] { timeline->deleteMarker(QStringLiteral("not an id")); }},
    };
    for (const auto& step : steps) {
        // A redo step exists before each operation; the operation must empty it.
        e.model().snapshotForUndo();
        e.model().undo();
        ASSERT_TRUE(e.model().canRedo());
        // Counted afresh for each step, so exactly one save is expected from it, even when the id
        // is unknown or is no id at all.
        const long saves = countCalls("save_timeline");
        const auto markers = e.model().markers();
        step.run();
        settle();
        EXPECT_EQ(countCalls("save_timeline"), saves + 1) << step.what;
        EXPECT_FALSE(e.model().canRedo()) << step.what;
        ASSERT_TRUE(e.model().canUndo()) << step.what;
        const auto after = e.model().markers();
        // Undo steps back over the operation, yet the markers must equal those just after it, as
        // they are not part of what undo restores.
        e.model().undo();
        EXPECT_EQ(e.model().markers(), after) << step.what;
        (void)markers;
    }
    EXPECT_TRUE(e.model().markers().isEmpty() || e.model().markers().size() == 1);
}

TEST_F(Timeline, FlagColoursFallBackToOrangeAndStemsAreSofter) {
    openTimeline();
    EXPECT_EQ(timeline->markerSymbolColor(QStringLiteral("#FFFFFF")), QColor(Qt::white));
    EXPECT_EQ(timeline->markerSymbolColor(QStringLiteral("#zz")), QColor(0xFF, 0x9F, 0x0A));
    EXPECT_EQ(timeline->markerStemColor(QStringLiteral("#zz")), QColor(0xFF, 0x9F, 0x0A));
    // A stem softens a colour that could be read to 70% opacity, while the orange fallback above
    // is compared as fully opaque. The tolerance covers how QColor rounds its alpha.
    EXPECT_NEAR(timeline->markerStemColor(QStringLiteral("#22C55E")).alphaF(), 0.7, 0.01);
    EXPECT_EQ(timeline->markerPalette(),
              (QStringList{"#F97316", "#EF4444", "#EAB308", "#22C55E", "#06B6D4", "#FFFFFF"}));
}

TEST_F(Timeline, PeersCarryTheirColourInitialsTipsAndTags) {
    auto& e = openTimeline();
    // The last number is the peer's pointer time, with -1 for no pointer. Between them the three
    // peers cover a full name and a missing one, with and without a pointer.
    e.collabUi()->setCollabPeers({ffi::FfiPeer{"p1", "Ana Lopez", true, 1.0, "", 2.0},
                                  ffi::FfiPeer{"p2", "", true, 3.0, "", -1},
                                  ffi::FfiPeer{"p3", "", true, 0.0, "", 3.0}});
    const auto peers = timeline->peersValue();
    ASSERT_EQ(peers.size(), 3);
    auto field = [&](int i, const char* key) { return peers[i].toMap().value(QString::fromLatin1(key)); };
    EXPECT_EQ(field(0, "initials").toString(), QStringLiteral("AL"));
    EXPECT_EQ(field(0, "faceTip").toString(), QStringLiteral("Ana Lopez"));
    EXPECT_EQ(field(0, "tag").toString(), QStringLiteral("Ana Lopez"));
    EXPECT_EQ(field(0, "color").toString(), e.peerColor(QStringLiteral("p1")));
    EXPECT_EQ(field(1, "initials").toString(), QStringLiteral("?"));
    EXPECT_EQ(field(1, "faceTip").toString(), QStringLiteral("Collaborator"));
    EXPECT_EQ(field(2, "tag").toString(), QStringLiteral("peer"));
}

TEST_F(Timeline, LoadingEverythingResetsTheLanesAndOneMovedClipChangesOneRow) {
    auto& e = openTimeline(manyClips(200));
    std::map<QString, int> resetsBefore;
    // Reset counts are noted per row id, so that the later checks compare each lane with its own
    // past and do not depend on how many resets loading took.
    for (const auto& row : timeline->rows()) resetsBefore[row.id] = timeline->laneModel(row.id)->resets();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const auto& row : timeline->rows()) {
        spies.push_back(std::make_unique<QSignalSpy>(timeline->laneModel(row.id), &QAbstractItemModel::dataChanged));
    }
    auto clip = e.model().clips()[0];
    clip.edit().start += 0.1;
    e.model().updateClip(clip);
    int changedModels = 0;
    int changes = 0;
    for (const auto& spy : spies) {
        changedModels += spy->count() > 0 ? 1 : 0;
        changes += static_cast<int>(spy->count());
    }
    // Two separate counts: one lane reported a change, and it reported once. A lane that announced
    // the same move twice would pass the first check and fail the second.
    EXPECT_EQ(changedModels, 1);
    EXPECT_EQ(changes, 1);
    for (const auto& row : timeline->rows()) EXPECT_EQ(timeline->laneModel(row.id)->resets(), resetsBefore[row.id]);

    e.model().undo();  // nothing to undo: no change
    e.session().reload(manyClips(100));
    // A reload replaces all clips, so here the opposite is wanted: every lane starts over.
    for (const auto& row : timeline->rows()) EXPECT_GT(timeline->laneModel(row.id)->resets(), resetsBefore[row.id]);
}

}  // namespace
}  // namespace kestrova::timeline::testing

// The timeline's clip gestures without a window: clicks, the blade, the menu,
// trims, level and fade drags, moving linked groups with snapping, rows, undo
// steps and gestures whose clip goes away under them.
#include "timeline_test_support.hpp"

#include "timeline/clip_gestures.hpp"

#include <cmath>
#include <functional>

namespace kestrova::timeline::testing {
namespace {

using editor_model::TimelineClip;

inline const char* const audioA = "2A2B3C4D-0000-4000-8000-0000000000AA";
inline const char* const linkText = "L1";

class ClipGesturesTest : public TimelineTest {
protected:
    // At the default 100 points per second a drag of 100 points is one second, and with snapping
    // off the expected times follow directly from the drag. The reference belongs to the current
    // `timeline`, so a test that opens a second one has to use the newly returned gestures.
    ClipGestures& open(ffi::FfiTimeline t, double pxPerSec = 100, bool snapping = false) {
        openTimeline(std::move(t));
        editor->core()->setPxPerSec(pxPerSec);
        editor->timelineUi()->setSnapEnabled(snapping);
        return *timeline->gestures();
    }
    // Returns null for an id the model does not hold. The pointer leads into the model's own clip
    // list, so a test that compares across an edit copies the clip first.
    const TimelineClip* handle(const char* id) const {
        for (const auto& c : editor->model().clips()) {
            if (c->id == QUuid(QString::fromLatin1(id))) return &c;
        }
        return nullptr;
    }
    const editor_model::TimelineClipFields* clip(const char* id) const {
        const TimelineClip* c = handle(id);
        // The first star follows the pointer, the second goes through the clip handle to its
        // fields.
        return c ? &**c : nullptr;
    }
    static QString text(const char* id) { return QString::fromLatin1(id).toLower(); }
    // Counts the steps by undoing to the very beginning and then redoing as many, which brings the
    // model back to where it was. The count covers the whole history since the timeline opened,
    // not just the latest gesture.
    int undoSteps() {
        int n = 0;
        auto& m = editor->model();
        while (m.canUndo()) {
            m.undo();
            ++n;
        }
        for (int i = 0; i < n; ++i) m.redo();
        return n;
    }
    // A video at 2 s with its linked audio at `audioStart`, both 3 s long.
    static ffi::FfiTimeline linkedPair(double videoStart, double audioStart) {
        auto v = clipRecord(clipA, videoStart, 3);
        auto a = clipRecord(audioA, audioStart, 3, "audio");
        // The same link id on both records is what makes them partners in these tests.
        v.link_id = linkText;
        a.link_id = linkText;
        return timelineOf({v, a});
    }
};

TEST_F(ClipGesturesTest, ClicksSelectAndModifiersToggle) {
    auto& g = open(threeClips());
    auto& m = editor->model();
    g.clipClicked(text(clipA), Qt::NoModifier);
    EXPECT_EQ(m.selected(), idOf(clipA));
    // Shift adds clip B and makes it the primary while clip A stays selected; the Control click
    // below takes clip B out again.
    g.clipClicked(text(clipB), Qt::ShiftModifier);
    EXPECT_EQ(m.selected(), idOf(clipB));
    EXPECT_TRUE(m.isSelected(idOf(clipA)));
    g.clipClicked(text(clipB), Qt::ControlModifier);
    EXPECT_FALSE(m.isSelected(idOf(clipB)));
    EXPECT_EQ(m.selected(), idOf(clipA)) << "the primary moves to a remaining member";
    g.clipClicked(text(clipC), Qt::NoModifier);
    EXPECT_EQ(m.selectedIDs().size(), 1);
    EXPECT_TRUE(g.isSelected(text(clipC)));
    EXPECT_FALSE(m.canUndo()) << "clicks are no edits";
}

TEST_F(ClipGesturesTest, TheBladeSplitsWhereThePointerIs) {
    auto& g = open(timelineOf({clipRecord(clipA, 0, 4)}));
    auto& m = editor->model();
    timeline->selectTool(QStringLiteral("razor"));
    g.hoverAt(1);  // 0.01 s after the start
    g.clipClicked(text(clipA), Qt::NoModifier);
    EXPECT_EQ(m.clips().size(), 1);
    // Counting is harmless here: undoSteps redoes what it undid, so the next split starts from the
    // same single clip.
    EXPECT_EQ(undoSteps(), 1) << "the refused split still leaves its undo step";
    g.hoverAt(100);
    g.clipClicked(text(clipA), Qt::NoModifier);
    ASSERT_EQ(m.clips().size(), 2);
    // The left part keeps the original id. At 100 points per second the hover at 100 cuts at 1 s,
    // leaving it 1 s of the former 4.
    EXPECT_DOUBLE_EQ(clip(clipA)->duration, 1);
    // One step from the refused split and one from this one.
    EXPECT_EQ(undoSteps(), 2);
    // A NaN position is dropped, so the blade stays at the last finite hover.
    g.hoverAt(std::nan(""));
    EXPECT_EQ(editor->timelineUi()->razorHoverX(), 100);
}

TEST_F(ClipGesturesTest, TheMenuByKindAndDeleteTakesTheClipWithItsPartner) {
    auto t = linkedPair(2, 2);
    t.clips.push_back(clipRecord(clipB, 6, 2));
    auto& g = open(t);
    const QStringList video{"Split at playhead", QStringLiteral("Analyze with AI\u2026"), "Delete"};
    EXPECT_EQ(g.menuEntries("video"), video);
    for (const char* kind : {"audio", "image", "text"}) {
        EXPECT_EQ(g.menuEntries(kind), (QStringList{"Split at playhead", "Delete"})) << kind;
    }
    auto& m = editor->model();
    // Clip B is selected while the menu opens on clip A, which shows that Delete acts on the clip
    // under the menu and its linked audio rather than on the selection.
    m.selectOnly(idOf(clipB));
    g.menuAction(text(clipA), "Delete");
    ASSERT_EQ(m.clips().size(), 1);
    EXPECT_EQ(m.clips()[0]->id, idOf(clipB));

    // 7 s lies inside clip B, which runs from 6 to 8 s, so the split has two sides.
    editor->core()->setPlayhead(7);
    g.menuAction(text(clipB), "Split at playhead");
    EXPECT_EQ(m.clips().size(), 2);
    g.menuAction(text(clipB), QStringLiteral("Analyze with AI\u2026"));  // the hook does the rest
    EXPECT_EQ(m.clips().size(), 2);
}

TEST_F(ClipGesturesTest, OnlyTheFirstPeerSelectingAClipMarksIt) {
    auto& g = open(threeClips());
    // The first peer selects nothing and the other two select the same clip. The mark's colour and
    // initials must come from the earlier of those two in the list.
    editor->collabUi()->setCollabPeers({ffi::FfiPeer{"p1", "", true, 0, "", -1},
                                        ffi::FfiPeer{"p2", "Ana Lopez", true, 0, clipB, -1},
                                        ffi::FfiPeer{"p3", "Bo Chen", true, 0, clipB, -1}});
    const auto mark = g.peerMark(text(clipB));
    EXPECT_EQ(mark.value("color").toString(), editor->peerColor("p2"));
    EXPECT_EQ(mark.value("initials").toString(), QStringLiteral("AL"));
    EXPECT_TRUE(g.peerMark(text(clipA)).isEmpty());
    // Text that does not parse as an id gives an empty mark, just like a clip that no peer has
    // selected.
    EXPECT_TRUE(g.peerMark("not an id").isEmpty());
}

TEST_F(ClipGesturesTest, TrimsAreOneUndoStepAndSelectOnlyThePrimary) {
    auto t = timelineOf({clipRecord(clipA, 10, 4), clipRecord(clipB, 20, 1)});
    // The clip plays from 2 s into a 7 s source, so its start can move out by 2 s and its end by 1
    // s before the media runs out.
    t.clips[0].source_in = 2;
    t.media[0].duration = 7;
    auto& g = open(t);
    auto& m = editor->model();
    m.selectOnly(idOf(clipB));
    // A copy, since the trims below change the clip that handle points to.
    const TimelineClip before = *handle(clipA);
    // Translations count from where the gesture began and do not add up. The last one asks for 5 s
    // to the left, but the source ends after 2 s: the start goes from 10 to 8, the source offset
    // from 2 to 0 and the duration from 4 to 6.
    for (double dx : {-100.0, -300.0, -500.0}) g.trimChange(text(clipA), true, dx);
    g.trimEnded();
    EXPECT_DOUBLE_EQ(clip(clipA)->start, 8);
    EXPECT_DOUBLE_EQ(clip(clipA)->sourceIn, 0);
    EXPECT_DOUBLE_EQ(clip(clipA)->duration, 6);
    // The primary and the selected set are separate: the trim makes clip A the primary while the
    // set still holds clip B alone.
    EXPECT_EQ(m.selected(), idOf(clipA));
    EXPECT_TRUE(m.selectedIDs().contains(idOf(clipB)));
    EXPECT_FALSE(m.selectedIDs().contains(idOf(clipA)));
    EXPECT_EQ(undoSteps(), 1);
    m.undo();
    EXPECT_TRUE(*handle(clipA) == before);

    // Trailing: the source's end, then the recorded end once the item is gone.
    g.trimChange(text(clipA), false, 900);
    g.trimEnded();
    // The 7 s source less the 2 s before the clip's offset leaves 5 s.
    EXPECT_DOUBLE_EQ(clip(clipA)->duration, 5);
    m.undo();
    // With no media item to give a length, the end cannot pass the 14 s recorded when the gesture
    // began, so the clip keeps its 4 s.
    m.setMedia({});
    g.trimChange(text(clipA), false, 900);
    g.trimEnded();
    EXPECT_DOUBLE_EQ(clip(clipA)->duration, 4);
}

TEST_F(ClipGesturesTest, TrimsMoveTheMeetingEdgeOfLinkedClipsInOneStep) {
    struct Case {
        const char* name;
        double audioStart;
        const char* lead;
        bool left;
        double dx;
        double videoStart, videoDuration, audioStartAfter, audioDuration;
    };
    // Both clips last 3 s and the video starts at 2 s. In the aligned cases the two share the
    // edges at 2 and 5 s, so a trim of one moves both. In the last case the sound ends at 5.5 s,
    // no edge meets, and it keeps its own times.
    const Case cases[] = {
        // Aligned pair: either clip leads, either edge; the partner follows.
        {"video end", 2, clipA, false, -100, 2, 2, 2, 2},
        {"audio end", 2, audioA, false, -150, 2, 1.5, 2, 1.5},
        {"video start", 2, clipA, true, 50, 2.5, 2.5, 2.5, 2.5},
        {"lengthened end", 2, clipA, false, 100, 2, 4, 2, 4},
        // Edges that do not meet stay where they are.
        {"offset sound", 2.5, clipA, false, -100, 2, 2, 2.5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = linkedPair(2, c.audioStart);
        t.media[0].duration = 60;
        auto& g = open(t);
        // Going half way first shows that the partner, too, is measured from the gesture's start;
        // adding the two drags would move it one and a half times as far.
        g.trimChange(text(c.lead), c.left, c.dx / 2);
        g.trimChange(text(c.lead), c.left, c.dx);
        g.trimEnded();
        EXPECT_DOUBLE_EQ(clip(clipA)->start, c.videoStart);
        EXPECT_DOUBLE_EQ(clip(clipA)->duration, c.videoDuration);
        EXPECT_DOUBLE_EQ(clip(audioA)->start, c.audioStartAfter);
        EXPECT_DOUBLE_EQ(clip(audioA)->duration, c.audioDuration);
        // The partner's source offset moves with its start: when the start goes from 2 to 2.5 s,
        // the offset goes from 0 to 0.5. Trims at the end leave it at 0.
        EXPECT_DOUBLE_EQ(clip(audioA)->sourceIn, c.audioStartAfter - c.audioStart + 0.0);
        EXPECT_EQ(undoSteps(), 1);
        // One undo has to restore both clips, since they were trimmed in a single step.
        editor->model().undo();
        EXPECT_DOUBLE_EQ(clip(audioA)->duration, 3);
        EXPECT_DOUBLE_EQ(clip(clipA)->duration, 3);
        // The timeline goes first because its gestures work on the editor's model.
        timeline.reset();
        editor.reset();
    }
}

TEST_F(ClipGesturesTest, TrimsSnapToOtherClipsButNotToThemselves) {
    auto t = timelineOf({clipRecord(clipA, 10, 4), clipRecord(clipB, 15, 1)});
    t.media[0].duration = 60;
    auto& g = open(t, 100, true);
    g.trimChange(text(clipA), false, 95);  // end at 14.95, 5 points from clip B's start
    EXPECT_DOUBLE_EQ(clip(clipA)->duration, 5);
    // Measured from the recorded end at 14 s, not from the snapped 15: 14.5 is out of reach of
    // clip B, so the duration is 4.5.
    g.trimChange(text(clipA), false, 50);
    EXPECT_DOUBLE_EQ(clip(clipA)->duration, 4.5);
    g.trimEnded();
}

TEST_F(ClipGesturesTest, LevelAndFadeDragsAreOneUndoStepEach) {
    auto& g = open(timelineOf({clipRecord(clipA, 0, 2, "audio"), clipRecord(clipB, 4, 2)}));
    auto& m = editor->model();
    const double body = editor->layout()->trackH() - 10;  // 48 points: a lane of 34
    m.selectOnly(idOf(clipB));
    // Clip A is neither the primary nor being dragged, so its band stays hidden until the level
    // drag below begins.
    EXPECT_FALSE(g.bandShown(text(clipA)));

    // A move first, then a level drag; one undo takes back only the level.
    g.clipDragChanged(text(clipB), 100, 0);
    g.clipDragEnded(text(clipB), 100, 0);
    EXPECT_DOUBLE_EQ(clip(clipB)->start, 5);
    g.volumeChange(text(clipA), 17);
    EXPECT_TRUE(g.bandShown(text(clipA)));
    EXPECT_TRUE(g.bandActive(text(clipA)));
    // Half of the 34-point lane is 17 points. The lane spans 66 dB from +6 down to -60, so half of
    // it lowers the level from 0 to -33 dB.
    g.volumeChange(text(clipA), (body - 14) / 2);
    g.volumeEnded();
    EXPECT_DOUBLE_EQ(clip(clipA)->volumeDb, -33);
    EXPECT_EQ(m.selected(), idOf(clipA));
    EXPECT_EQ(m.selectedIDs().size(), 1) << "a level drag selects the clip alone";
    EXPECT_TRUE(g.bandShown(text(clipA))) << "the primary shows its label";
    EXPECT_FALSE(g.bandActive(text(clipA)));
    m.undo();
    EXPECT_DOUBLE_EQ(clip(clipA)->volumeDb, 0);
    EXPECT_DOUBLE_EQ(clip(clipB)->start, 5) << "the move stays";

    // Fades: the primary only; each reaches 48 % of the body.
    m.selectOnly(idOf(clipB));
    g.fadeChange(text(clipA), 0, 50);
    // The 2 s clip is 200 points wide with a body of 198. 48 % of that is 95.04 points, so the
    // 500-point drag ends at 0.9504 s.
    g.fadeChange(text(clipA), 0, 500);
    g.fadeEnded();
    EXPECT_NEAR(clip(clipA)->fadeIn, 0.9504, 1e-12);
    EXPECT_EQ(m.selected(), idOf(clipA));
    EXPECT_TRUE(m.selectedIDs().contains(idOf(clipB)));
    // Edge 1 is the fade out, where a drag to the left lengthens it. The second change pulls right
    // past the clip's end, and the fade stops at 0.
    g.fadeChange(text(clipA), 1, -30);
    g.fadeChange(text(clipA), 1, 40);
    g.fadeEnded();
    EXPECT_DOUBLE_EQ(clip(clipA)->fadeOut, 0);
    // The first undo takes back the fade out drag, the second the fade in.
    m.undo();
    m.undo();
    EXPECT_DOUBLE_EQ(clip(clipA)->fadeIn, 0);
}

TEST_F(ClipGesturesTest, ReleasesSnapToThePlayheadWithinEightPoints) {
    struct Case {
        bool snapping;
        double pointsAway;
        double want;
    };
    // At 50 points per second 7 points are 0.14 s. A start exactly 8 points away does not snap and
    // stays at 19.84, so the reach is under eight points; the negative case snaps back from beyond
    // the playhead.
    for (const auto& c : std::vector<Case>{{true, 7, 20}, {true, 8, 19.84}, {false, 7, 19.86}, {true, -7.5, 20}}) {
        auto& g = open(timelineOf({clipRecord(clipA, 10, 1)}), 50, c.snapping);
        editor->core()->setPlayhead(20);
        // 500 points would carry the start from 10 s exactly onto the playhead at 20 s.
        const double dx = 500 - c.pointsAway;
        g.clipDragChanged(text(clipA), dx / 2, 0);
        g.clipDragChanged(text(clipA), dx, 0);
        g.clipDragEnded(text(clipA), dx, 0);
        EXPECT_NEAR(clip(clipA)->start, c.want, 1e-9) << c.pointsAway << " snapping " << c.snapping;
        EXPECT_EQ(undoSteps(), 1);
    }
}

TEST_F(ClipGesturesTest, OnlyTheLeadsStartSnaps) {
    // The clip's end lands 3 points before another clip's start; its start is far from anything.
    auto& g = open(timelineOf({clipRecord(clipA, 10, 1), clipRecord(clipB, 30, 1, "video", 1)}), 50, true);
    // Puts the end at 29.94 s, which is 0.06 s or 3 points before clip B. If ends snapped as well,
    // the start would become 29 instead of 28.94.
    const double dx = (30 - 0.06 - 11) * 50;
    g.clipDragChanged(text(clipA), dx, 0);
    g.clipDragEnded(text(clipA), dx, 0);
    EXPECT_NEAR(clip(clipA)->start, 28.94, 1e-9);
}

TEST_F(ClipGesturesTest, LinkedGroupsMoveTogetherAndStopAtZero) {
    auto& g = open(linkedPair(2, 2));
    // 500 points to the left ask for 5 s, but the pair starts at 2 s and both clips stop at 0.
    g.clipDragChanged(text(clipA), -500, 0);
    g.clipDragEnded(text(clipA), -500, 0);
    EXPECT_DOUBLE_EQ(clip(clipA)->start, 0);
    EXPECT_DOUBLE_EQ(clip(audioA)->start, 0);

    // The sound starts first, at 1 s, so it limits the whole group to a move of 1 s. The video
    // stops at 1 s and the offset between them survives.
    auto& h = open(linkedPair(2, 1));
    h.clipDragChanged(text(clipA), -500, 0);
    EXPECT_TRUE(h.inDragGroup(text(audioA)));
    h.clipDragEnded(text(clipA), -500, 0);
    EXPECT_FALSE(h.inDragGroup(text(audioA)));
    EXPECT_DOUBLE_EQ(clip(clipA)->start, 1);
    EXPECT_DOUBLE_EQ(clip(audioA)->start, 0);
}

TEST_F(ClipGesturesTest, ADraggedGroupDoesNotSnapToItself) {
    auto& g = open(linkedPair(10, 10), 50, true);
    double dx = -20;
    g.clipDragChanged(text(clipA), dx, 0);
    double last = clip(clipA)->start;
    EXPECT_NEAR(last, 9.6, 1e-9);
    // One point is 0.02 s at this zoom. If the partner's position counted as a snap target, the
    // start would stick to it for some of these steps instead of moving by 0.02 s at a time.
    for (int step = 0; step < 12; ++step) {
        dx -= 1;
        g.clipDragChanged(text(clipA), dx, 0);
        EXPECT_NEAR(last - clip(clipA)->start, 0.02, 1e-9) << "step " << step;
        EXPECT_DOUBLE_EQ(clip(audioA)->start, clip(clipA)->start);
        last = clip(clipA)->start;
    }
    g.clipDragEnded(text(clipA), dx, 0);
}

TEST_F(ClipGesturesTest, RowsChangeByWholeRowsOfTheLeadsFamily) {
    const double row = 59;  // 58-point rows and their separator
    struct Case {
        const char* what;
        ffi::FfiTimeline t;
        const char* lead;
        double rows;
        int want;
    };
    auto onTrack = [](const char* id, const char* kind, int track) { return clipRecord(id, 0, 1, kind, track); };
    // Drags round to whole rows, so 0.49 keeps the track and 1.5 moves two. Audio and video rows
    // are counted separately, and a drag past the last row opens just one more: with video on rows
    // 0 and 1, three rows down from 1 end on 2. Track 999 cannot be passed.
    std::vector<Case> cases;
    cases.push_back({"under half a row keeps", timelineOf({onTrack(clipA, "video", 0), onTrack(clipB, "video", 2)}), clipA, 0.49, 0});
    cases.push_back({"1.5 rows moves two", timelineOf({onTrack(clipA, "video", 0), onTrack(clipB, "video", 2)}), clipA, 1.5, 2});
    cases.push_back({"audio stays on audio 0", timelineOf({onTrack(clipA, "audio", 0)}), clipA, -2, 0});
    cases.push_back({"video past the last row", timelineOf({onTrack(clipA, "video", 1), onTrack(clipB, "video", 0)}), clipA, 3, 2});
    cases.push_back({"the highest lane is the last", timelineOf({onTrack(clipA, "video", 999)}), clipA, 1, 999});
    for (auto& c : cases) {
        auto& g = open(c.t);
        g.clipDragChanged(text(c.lead), 0, c.rows * row);
        // open took the timeline by value, so c.t still holds the starting track. The check relies
        // on the lead being the first clip of its case.
        EXPECT_EQ(clip(c.lead)->track, c.t.clips[0].track) << c.what << ": the track waits for the release";
        g.clipDragEnded(text(c.lead), 0, c.rows * row);
        EXPECT_EQ(clip(c.lead)->track, c.want) << c.what;
    }
    auto& g = open(linkedPair(2, 2));
    g.clipDragChanged(text(clipA), 0, row);
    g.clipDragEnded(text(clipA), 0, row);
    EXPECT_EQ(clip(clipA)->track, 1);
    EXPECT_EQ(clip(audioA)->track, 0) << "partners keep their tracks";
}

TEST_F(ClipGesturesTest, BladeDragsDoNothingAndADragIsOneStep) {
    auto& g = open(threeClips());
    // With the blade chosen, a drag must leave both the clip and the undo history untouched.
    timeline->selectTool(QStringLiteral("razor"));
    g.clipDragChanged(text(clipB), 300, 0);
    g.clipDragEnded(text(clipB), 300, 0);
    EXPECT_DOUBLE_EQ(clip(clipB)->start, 2);
    EXPECT_FALSE(editor->model().canUndo());
    timeline->selectTool(QStringLiteral("select"));
    // The four translations add up to 480 points, yet the clip ends 300 points on, at 5 s, because
    // the last one alone decides.
    for (double dx : {10.0, 50.0, 120.0, 300.0}) g.clipDragChanged(text(clipB), dx, 0);
    g.clipDragEnded(text(clipB), 300, 0);
    EXPECT_DOUBLE_EQ(clip(clipB)->start, 5);
    EXPECT_EQ(undoSteps(), 1);
    editor->model().undo();
    EXPECT_DOUBLE_EQ(clip(clipB)->start, 2);
}

TEST_F(ClipGesturesTest, AGestureWhoseClipIsReplacedEndsWithoutAChange) {
    auto& g = open(timelineOf({clipRecord(clipA, 0, 2, "audio"), clipRecord(clipB, 4, 2)}));
    auto& m = editor->model();
    // Copies the clips so that the later comparison does not look at the model's current state
    // twice.
    const auto snapshotAfterUndo = [&] {
        std::vector<TimelineClip> out(m.clips().begin(), m.clips().end());
        return out;
    };
    using Step = std::function<void(double)>;
    struct Case {
        const char* what;
        Step change;
        std::function<void()> end;
    };
    const std::vector<Case> cases{
        {"trim", [&](double d) { g.trimChange(text(clipB), true, d); }, [&] { g.trimEnded(); }},
        {"level", [&](double d) { g.volumeChange(text(clipA), d); }, [&] { g.volumeEnded(); }},
        {"fade", [&](double d) { g.fadeChange(text(clipA), 0, d); }, [&] { g.fadeEnded(); }},
        {"drag", [&](double d) { g.clipDragChanged(text(clipB), d, d); }, [&] { g.clipDragEnded(text(clipB), 40, 40); }},
    };
    for (const auto& c : cases) {
        // The first change opens the undo step, and the undo then puts another version of the clip
        // in place while the gesture is still held. The later changes and the end must notice this
        // and leave the restored clips alone.
        c.change(10);
        m.undo();
        const auto after = snapshotAfterUndo();
        c.change(20);
        c.change(30);
        c.end();
        const auto now = snapshotAfterUndo();
        ASSERT_EQ(now.size(), after.size()) << c.what;
        for (std::size_t i = 0; i < now.size(); ++i) EXPECT_TRUE(now[i] == after[i]) << c.what;
        // The next gesture works again.
        c.change(std::nan(""));
        // The NaN before it must not use up the new gesture; this change makes the step that the
        // undo below takes back for the next case.
        c.change(10);
        c.end();
        m.undo();
    }
    // A collaborator's reload that drops the clip in the middle of a drag.
    g.clipDragChanged(text(clipB), 50, 0);
    // The reload removes clip B while it is being dragged, so the remaining change and the release
    // have no clip to move.
    editor->session().reload(timelineOf({clipRecord(clipA, 0, 2, "audio")}));
    g.clipDragChanged(text(clipB), 80, 0);
    g.clipDragEnded(text(clipB), 80, 0);
    ASSERT_EQ(m.clips().size(), 1);
    EXPECT_DOUBLE_EQ(m.clips()[0]->start, 0);
}

TEST_F(ClipGesturesTest, NonFiniteTranslationsChangeNothing) {
    auto& g = open(timelineOf({clipRecord(clipA, 0, 2, "audio"), clipRecord(clipB, 4, 2)}));
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // A value that is not finite must not open an undo step either, which the canUndo check after
    // the loop shows. The end calls run although nothing was changed.
    for (double v : {nan, inf, -inf}) {
        g.trimChange(text(clipB), true, v);
        g.trimEnded();
        g.volumeChange(text(clipA), v);
        g.volumeEnded();
        g.fadeChange(text(clipA), 1, v);
        g.fadeEnded();
        g.clipDragChanged(text(clipB), v, 0);
        g.clipDragEnded(text(clipB), v, 0);
    }
    EXPECT_FALSE(editor->model().canUndo());
    EXPECT_DOUBLE_EQ(clip(clipB)->start, 4);
    EXPECT_DOUBLE_EQ(clip(clipA)->volumeDb, 0);
}

TEST_F(ClipGesturesTest, EveryDragHoldsTheModelsGestureFromItsFirstChangeToItsEnd) {
    struct Case {
        const char* name;
        // The steps take the gestures as a parameter because the table is built before the
        // timeline is opened.
        std::function<void(ClipGestures&)> change;
        std::function<void(ClipGestures&)> end;
    };
    const Case cases[] = {
        {"trim", [](ClipGestures& g) { g.trimChange(text(clipA), false, -40); }, [](ClipGestures& g) { g.trimEnded(); }},
        {"level", [](ClipGestures& g) { g.volumeChange(text(clipA), 10); }, [](ClipGestures& g) { g.volumeEnded(); }},
        {"fade", [](ClipGestures& g) { g.fadeChange(text(clipA), 0, 30); }, [](ClipGestures& g) { g.fadeEnded(); }},
        {"move", [](ClipGestures& g) { g.clipDragChanged(text(clipA), 50, 0); },
         [](ClipGestures& g) { g.clipDragEnded(text(clipA), 50, 0); }},
    };
    auto& g = open(threeClips());
    auto& m = editor->model();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ended = 0;
        auto counted = QObject::connect(&m, &editor_model::EditorModel::gestureEnded, [&] { ++ended; });
        // One timeline serves the four cases, so this also shows that the previous gesture was
        // closed.
        EXPECT_FALSE(m.inGesture());
        c.change(g);
        EXPECT_TRUE(m.inGesture());
        // A second change joins the gesture already held instead of nesting another, so a single
        // end closes it and the signal comes once.
        c.change(g);
        EXPECT_TRUE(m.inGesture());
        c.end(g);
        EXPECT_FALSE(m.inGesture());
        EXPECT_EQ(ended, 1);
        // The slot refers to this round's counter, which goes out of scope here; a connection left
        // in place would write to it in the next round.
        QObject::disconnect(counted);
    }
}

}  // namespace
}  // namespace kestrova::timeline::testing

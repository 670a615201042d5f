/*
 * Checks how timeline time maps to media time and how a cut divides a clip without changing what
 * plays. EditorModel::split cuts one clip together with its linked partner and records no undo
 * step, while splitAtPlayhead records one step and then cuts whatever lies under the given time.
 * Left pieces stay in their old list positions and right pieces are appended, which is why the
 * tests can address pieces by index. A SignalLog is attached after the setup so that it counts
 * only what the cut itself signals.
 */
#include "editor_model/clip_time.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrova::editor_model {
namespace {

using testing::clipOn;
using testing::findClip;
using testing::imageHandle;
using testing::SignalLog;

// Gives both ends different fades and transitions, so that a piece which takes a value from the
// wrong end is noticed.
TimelineClip mediaClip(double start, double duration, double sourceIn, double speed, bool reverse) {
    TimelineClip c = clipOn(MediaKind::video, 0, start, duration);
    TimelineClipFields& f = c.edit();
    f.sourceIn = sourceIn;
    f.speed = speed;
    f.reverse = reverse;
    f.thumbs = ThumbStrip({imageHandle()});
    f.fadeIn = 0.5;
    f.fadeOut = 0.7;
    f.transInKind = QStringLiteral("fade");
    f.transInDur = 0.4;
    f.transOutKind = QStringLiteral("dissolve");
    f.transOutDur = 0.6;
    return c;
}

TEST(ClipTime, MapsTimelineTimeOntoMedia) {
    const TimelineClip forward = mediaClip(0, 10, 2, 2, false);
    // The span is the timeline length times the speed, 10 * 2 = 20, so forward playback at 5 s
    // reads 2 + 5 * 2 = 12.
    EXPECT_EQ(sourceSpan(forward), 20);
    EXPECT_EQ(mediaTimeAt(forward, 0), 2);
    EXPECT_EQ(mediaTimeAt(forward, 5), 12);
    const TimelineClip backward = mediaClip(0, 10, 2, 2, true);
    // Reverse playback starts at the far end of the span, 2 + 20 = 22, and runs down to sourceIn.
    EXPECT_EQ(mediaTimeAt(backward, 0), 22);
    EXPECT_EQ(mediaTimeAt(backward, 10), 2);
    // A speed that is zero, negative or not finite counts as 1: the span stays 10 and 3 s into the
    // clip reads 2 + 3 = 5.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        const TimelineClip c = mediaClip(0, 10, 2, bad, false);
        EXPECT_EQ(sourceSpan(c), 10) << bad;
        EXPECT_EQ(mediaTimeAt(c, 3), 5) << bad;
    }
}

TEST(Split, CutsAClipIntoTwoPiecesThatShareItsMedia) {
    EditorModel m;
    auto analysis = std::make_shared<testing::ScriptedAnalysis>();
    m.setMediaAnalysis(analysis);
    const TimelineClip c = mediaClip(0, 10, 2, 2, false);
    m.setClips({c});
    m.setSelectedIDs({c->id});
    m.setSelected(c->id);
    SignalLog log(m);
    m.split(c, 5);

    ASSERT_EQ(m.clips().size(), 2);
    const TimelineClip& left = m.clips()[0];
    const TimelineClip& right = m.clips()[1];
    // The left piece keeps the clip's id, so anything that refers to the clip by id now means the
    // left piece.
    EXPECT_EQ(left->id, c->id);
    EXPECT_EQ(left->duration, 5);
    EXPECT_EQ(left->sourceIn, 2);
    EXPECT_EQ(left->fadeIn, 0.5);
    // Each fade stays with the outer edge it belonged to. The new inner edges get none, or the
    // picture would dip at the cut.
    EXPECT_EQ(left->fadeOut, 0);
    EXPECT_EQ(left->thumbs.size(), 1u);
    EXPECT_NE(right->id, c->id);
    EXPECT_EQ(right->start, 5);
    EXPECT_EQ(right->duration, 5);
    // The right piece starts where the left one stops in the media: 2 + 5 * 2 = 12.
    EXPECT_EQ(right->sourceIn, 12);
    EXPECT_EQ(right->fadeIn, 0);
    EXPECT_EQ(right->fadeOut, 0.7);
    // The right piece begins without thumbnails, and the single rederiveVisuals call below is the
    // request to derive visuals again.
    EXPECT_TRUE(right->thumbs.empty());
    // Unlike the fades, both transitions are copied to both pieces.
    for (const TimelineClip& piece : {left, right}) {
        EXPECT_EQ(piece->transInKind, "fade");
        EXPECT_EQ(piece->transInDur, 0.4);
        EXPECT_EQ(piece->transOutKind, "dissolve");
        EXPECT_EQ(piece->transOutDur, 0.6);
    }
    EXPECT_FALSE(m.selected().has_value());
    EXPECT_EQ(m.selectedIDs(), OrderedIdSet({c->id})) << "split leaves selectedIDs alone";
    EXPECT_EQ(analysis->rederiveCalls, 1);
    // A caller that wants split to be undoable has to take the snapshot first, as splitAtPlayhead
    // does.
    EXPECT_FALSE(m.canUndo());
    EXPECT_EQ(log.clips, 1);
    EXPECT_EQ(log.selected, 1);
}

TEST(Split, ReversedClipGivesItsEndToTheLeftPiece) {
    EditorModel m;
    const TimelineClip c = mediaClip(0, 10, 2, 2, true);
    m.setClips({c});
    m.split(c, 5);
    ASSERT_EQ(m.clips().size(), 2);
    // The reversed clip plays media 22 down to 2. The left piece plays first and covers 22 to 12,
    // so its sourceIn is 12, and the right piece covers 12 to 2.
    EXPECT_EQ(m.clips()[0]->sourceIn, 12);
    EXPECT_EQ(m.clips()[1]->sourceIn, 2);
}

TEST(Split, CutsTooCloseToAnEdgeChangeNothing) {
    EditorModel m;
    auto analysis = std::make_shared<testing::ScriptedAnalysis>();
    m.setMediaAnalysis(analysis);
    const TimelineClip c = mediaClip(3, 10, 0, 1, false);
    m.setClips({c});
    m.setSelected(c->id);
    SignalLog log(m);
    // The clip spans 3 to 13. The first two cuts lie inside it but only 0.02 s from an edge; the
    // others lie before it, on its end and after it. A refused cut must also keep the selection
    // and send no signal.
    for (double at : {3.02, 12.98, 2.0, 13.0, 20.0}) m.split(c, at);
    EXPECT_EQ(m.clips().size(), 1);
    EXPECT_TRUE(m.clips()[0] == c);
    EXPECT_EQ(m.selected(), c->id);
    EXPECT_EQ(log.total(), 0);
    EXPECT_EQ(analysis->rederiveCalls, 0);
}

TEST(Split, LinkedPairGivesTwoPairs) {
    EditorModel m;
    const QString link = QStringLiteral("OLD");
    const TimelineClip v = clipOn(MediaKind::video, 0, 0, 8, link);
    const TimelineClip a = clipOn(MediaKind::audio, 0, 0, 8, link);
    m.setClips({v, a});
    m.setSelected(v->id);
    // Only the audio clip is passed, yet its video partner is cut too and the primary selection on
    // that partner is cleared.
    m.split(a, 3);
    ASSERT_EQ(m.clips().size(), 4);
    EXPECT_EQ(m.clips()[0]->linkId, link);
    EXPECT_EQ(m.clips()[1]->linkId, link);
    // The right pieces share a new link. Had they kept the old one, all four pieces would form one
    // group and the next cut or selection would take them together.
    const auto newLink = m.clips()[2]->linkId;
    ASSERT_TRUE(newLink.has_value());
    EXPECT_NE(*newLink, link);
    EXPECT_EQ(m.clips()[3]->linkId, newLink);
    EXPECT_EQ(m.clips()[2]->kind, MediaKind::video);
    EXPECT_EQ(m.clips()[3]->kind, MediaKind::audio);
    EXPECT_FALSE(m.selected().has_value());
}

TEST(Split, PiecesPlayExactlyWhatTheClipPlayed) {
    const double start = 3, duration = 10;
    for (double speed : {0.5, 1.0, 2.0, 0.0, -1.0}) {
        for (bool reverse : {false, true}) {
            for (double sourceIn : {0.0, 2.0, 7.5}) {
                for (double cut : {3.5, 8.0, 12.9}) {
                    EditorModel m;
                    const TimelineClip original = mediaClip(start, duration, sourceIn, speed, reverse);
                    m.setClips({original});
                    m.split(original, cut);
                    ASSERT_EQ(m.clips().size(), 2);
                    const TimelineClip& left = m.clips()[0];
                    const TimelineClip& right = m.clips()[1];
                    TimelineClip unitSpeed = original;
                    unitSpeed.edit().speed = 1;
                    for (double t = start; t < start + duration; t += 0.25) {
                        // A sample exactly at the cut belongs to the right piece, whose own time
                        // starts at 0 there.
                        const TimelineClip& piece = t < cut ? left : right;
                        // For speed 2, reversed, sourceIn 2 and cut 8, time 4 reads 2 + 20 - 2 =
                        // 20 in the original. The left piece has sourceIn 12 and length 5, so it
                        // reads 12 + 10 - 2 = 20 as well.
                        const double expected = mediaTimeAt(original, t - start);
                        EXPECT_NEAR(mediaTimeAt(piece, t - piece->start), expected, 1e-9)
                            << "speed " << speed << " reverse " << reverse << " in " << sourceIn
                            << " cut " << cut << " at " << t;
                        // Zero and negative speeds must play as speed 1 before the cut too, not
                        // just in the pieces.
                        if (speed <= 0) {
                            EXPECT_EQ(expected, mediaTimeAt(unitSpeed, t - start));
                        }
                    }
                    EXPECT_EQ(left->speed, speed) << "the stored speed is not rewritten";
                }
            }
        }
    }
}

TEST(SplitAtPlayhead, OverNothingStillRecordsAnUndoStep) {
    EditorModel m;
    m.setClips({clipOn(MediaKind::video, 0, 0, 5)});
    // A snapshot followed by an undo leaves one redo step, which makes it visible that the later
    // call empties redo even though time 30 lies past the clip's end at 5.
    m.snapshotForUndo();
    m.undo();
    ASSERT_TRUE(m.canRedo());
    m.splitAtPlayhead(30);
    EXPECT_TRUE(m.canUndo());
    EXPECT_FALSE(m.canRedo());
    EXPECT_EQ(m.clips().size(), 1);
}

TEST(SplitAtPlayhead, CutsEachGroupOnce) {
    EditorModel m;
    const QString link = QStringLiteral("PAIR");
    const TimelineClip v = clipOn(MediaKind::video, 0, 0, 10, link);
    const TimelineClip a = clipOn(MediaKind::audio, 0, 0, 10, link);
    const TimelineClip t = clipOn(MediaKind::text, 1, 2, 6);
    const TimelineClip away = clipOn(MediaKind::video, 2, 7, 3);
    m.setClips({v, t, a, away});
    m.splitAtPlayhead(4);
    // Four clips plus three right pieces make seven. The pair yields just two new pieces although
    // both of its members lie under the playhead, and the clip that spans 7 to 10 is not touched.
    ASSERT_EQ(m.clips().size(), 7);
    EXPECT_EQ(m.clips()[0]->duration, 4);
    EXPECT_EQ(m.clips()[1]->duration, 2);
    EXPECT_EQ(m.clips()[2]->duration, 4);
    EXPECT_EQ(m.clips()[3]->duration, 3);
    // Right pieces in the order made: the pair first, then the text clip.
    const TimelineClip& vr = m.clips()[4];
    const TimelineClip& ar = m.clips()[5];
    const TimelineClip& tr = m.clips()[6];
    EXPECT_EQ(vr->kind, MediaKind::video);
    EXPECT_EQ(ar->kind, MediaKind::audio);
    EXPECT_EQ(tr->kind, MediaKind::text);
    EXPECT_EQ(vr->linkId, ar->linkId);
    EXPECT_NE(vr->linkId, link);
    EXPECT_FALSE(tr->linkId.has_value());
    EXPECT_EQ(vr->start, 4);
    EXPECT_EQ(tr->duration, 4);

    // One undo takes back the cuts of both groups, so they share a single step.
    m.undo();
    EXPECT_EQ(m.clips().size(), 4);
    EXPECT_FALSE(m.canUndo());
}

}  // namespace
}  // namespace kestrova::editor_model

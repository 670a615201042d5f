/*
 * Checks the undo history of EditorModel: how deep it goes, what a step restores and how little
 * memory the snapshots use. A snapshot holds the state before an edit; addText records one itself,
 * whereas other edits here follow an explicit snapshotForUndo. Undo sets the current state aside
 * for redo, and a new edit discards what redo held. Clips and media are restored, the selection is
 * cleared, and markers and canvas settings are outside the history.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kestrova::editor_model {
namespace {

using testing::clipOn;
using testing::mediaItem;
using testing::SignalLog;

TEST(Undo, SixtyStepsAreKept) {
    EditorModel m;
    for (int edit = 1; edit <= 61; ++edit) m.addText(edit);
    // The 61 edits record 61 snapshots, but the oldest, the empty timeline, has been dropped.
    // Sixty undos therefore end at one clip, and the last call finds nothing to do.
    for (int i = 0; i < 61; ++i) m.undo();
    ASSERT_EQ(m.clips().size(), 1) << "the state after the first edit";
    EXPECT_EQ(m.clips()[0]->start, 1);
    EXPECT_FALSE(m.canUndo());
    EXPECT_TRUE(m.canRedo());
    for (int i = 0; i < 60; ++i) m.redo();
    EXPECT_EQ(m.clips().size(), 61);
    EXPECT_FALSE(m.canRedo());
}

TEST(Undo, RestoresClipsAndMediaAndClearsTheSelection) {
    EditorModel m;
    const MediaItem image = mediaItem(MediaKind::image, 5);
    m.setMedia({image});
    m.snapshotForUndo();
    ASSERT_TRUE(m.addClip(image.id, 0, 0));
    MediaItem renamed = image;
    renamed.hasAudio = true;
    // Adds no undo step of its own, so the single undo below takes back both this change and the
    // added clip.
    m.updateMediaItem(renamed);
    m.setSelectedIDs({m.clips()[0]->id});

    SignalLog log(m);
    m.undo();
    EXPECT_TRUE(m.clips().isEmpty());
    EXPECT_FALSE(m.media()[0].hasAudio);
    EXPECT_FALSE(m.selected().has_value());
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    EXPECT_EQ(log.clips, 1);
    EXPECT_EQ(log.clipIds.back(), QList<QUuid>()) << "every clip may have changed";
    // The two media states differ only in hasAudio, which MediaItem equality ignores, so this
    // signal cannot depend on comparing the items with ==.
    EXPECT_EQ(log.media, 1);
    EXPECT_EQ(log.selected, 1);
    EXPECT_EQ(log.selectedIDs, 1);

    m.redo();
    EXPECT_EQ(m.clips().size(), 1);
    // This change came after the snapshot, so redo can bring it back only because undo saved the
    // live state.
    EXPECT_TRUE(m.media()[0].hasAudio);
}

TEST(Undo, NewEditEmptiesRedo) {
    EditorModel m;
    m.addText(1);
    m.addText(2);
    m.undo();
    ASSERT_TRUE(m.canRedo());
    m.addText(3);
    EXPECT_FALSE(m.canRedo());
    // With redo empty this call does nothing, leaving the clips that start at 1 and 3.
    m.redo();
    EXPECT_EQ(m.clips().size(), 2);
    EXPECT_EQ(m.clips()[1]->start, 3);
}

TEST(Undo, EmptyStacksChangeAndSignalNothing) {
    EditorModel m;
    const QUuid a = QUuid::createUuid();
    m.setSelectedIDs({a});
    m.setSelected(a);
    SignalLog log(m);
    m.undo();
    m.redo();
    // A real undo clears the selection, so its survival shows that an undo without a step returns
    // before touching anything.
    EXPECT_EQ(m.selected(), a);
    EXPECT_EQ(m.selectedIDs(), OrderedIdSet({a}));
    EXPECT_EQ(log.total(), 0);
}

TEST(Undo, LeavesMarkersAndCanvasAsTheyAre) {
    EditorModel m;
    m.addText(1);
    const QList<TimelineMarker> markers{
        TimelineMarker{QUuid::createUuid(), 4, QStringLiteral("M"), QStringLiteral("#EF4444")}};
    m.setMarkers(markers);
    m.setProjWidth(1080);
    m.setBgColor(QStringLiteral("#112233"));
    // The step was recorded before the markers and canvas were set, yet only the text clip goes
    // away.
    m.undo();
    EXPECT_TRUE(m.clips().isEmpty());
    EXPECT_EQ(m.markers(), markers);
    EXPECT_EQ(m.projWidth(), 1080);
    EXPECT_EQ(m.bgColor(), "#112233");
}

// Sixty snapshots of a large timeline must share every clip and waveform that no
// edit touched; only the moved clip of each round is a copy.
TEST(UndoSharing, SnapshotsShareUnchangedClipsAndWaveforms) {
    constexpr int clipCount = 2000;
    constexpr int rounds = 60;
    EditorModel m;
    QList<TimelineClip> clips;
    std::set<const void*> waveforms;
    for (int i = 0; i < clipCount; ++i) {
        TimelineClip c = clipOn(MediaKind::audio, i % 10, i, 1);
        c.edit().waveform = Waveform(std::vector<float>(1000, 0.5f));
        waveforms.insert(c->waveform.identity());
        clips.append(std::move(c));
    }
    m.setClips(clips);
    // Drops the test's own handles, so the sharing measured later is between the model's states.
    clips.clear();

    std::vector<std::vector<double>> startsBefore;  // the clip list before each round
    auto starts = [&] {
        std::vector<double> s;
        for (const TimelineClip& c : m.clips()) s.push_back(c->start);
        return s;
    };
    for (int round = 0; round < rounds; ++round) {
        startsBefore.push_back(starts());
        m.snapshotForUndo();
        // The copy shares its payload with the list until edit() separates it, which leaves the
        // snapshot's clip unchanged. Index round * 7 reaches 413 at most, so each round moves a
        // different clip.
        TimelineClip moved = m.clips()[round * 7];
        moved.edit().start += 0.5;
        ASSERT_TRUE(m.updateClip(moved));
    }

    std::vector<const void*> live;
    for (const TimelineClip& c : m.clips()) live.push_back(c.payloadAddress());

    std::set<const void*> payloads(live.begin(), live.end());
    // Walks back from the newest snapshot. Undone states stay alive for redo, so their payload
    // addresses are not reused and can be compared.
    for (int round = rounds - 1; round >= 0; --round) {
        m.undo();
        ASSERT_EQ(starts(), startsBefore[round]) << "round " << round;
        for (int i = 0; i < clipCount; ++i) {
            const TimelineClip& c = m.clips()[i];
            payloads.insert(c.payloadAddress());
            EXPECT_TRUE(waveforms.count(c->waveform.identity())) << "waveform copied";
            // Clips moved in this round or later differ from the live ones.
            const bool movedSince = i % 7 == 0 && i / 7 >= round;
            // After undoing round 59 only clip 413 must differ; after round 58, clip 406 as well.
            // Higher multiples of 7 were never moved and are skipped here too, but the payload
            // count at the end covers them.
            if (!movedSince) {
                ASSERT_EQ(c.payloadAddress(), live[i]) << "round " << round << " clip " << i;
            }
        }
    }
    // The 2000 live payloads plus one older version of each of the 60 moved clips give 2060. One
    // needless copy would raise the count.
    EXPECT_EQ(payloads.size(), static_cast<std::size_t>(clipCount + rounds));
    EXPECT_FALSE(m.canUndo());
}

}  // namespace
}  // namespace kestrova::editor_model

/*
 * Checks the two ways of removing the selection: ripple delete, which moves later clips left to
 * close the gaps, and plain delete, which leaves the remaining clips where they are. The ripple
 * cases are tables of clips run through one helper that builds a model, selects, deletes and
 * compares the survivors. Both ways take linked partners along and leave an undo step, but do
 * nothing when the selection names no clip.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova::editor_model {
namespace {

using testing::clipOn;
using testing::findClip;
using testing::SignalLog;

// One clip of a case. expectedStart is read only for clips that are kept.
struct Placed {
    MediaKind kind;
    int track;
    double start;
    double duration;
    bool removed;
    double expectedStart;  // where a kept clip ends up
};

// Builds the clips, selects the removed ones, ripple-deletes and checks each kept clip.
void rippleCase(const char* name, const std::vector<Placed>& clips, bool linkRemoved = false) {
    SCOPED_TRACE(name);
    EditorModel m;
    QList<TimelineClip> list;
    OrderedIdSet selection;
    for (const Placed& p : clips) {
        if (p.removed && linkRemoved) {
            list.append(clipOn(p.kind, p.track, p.start, p.duration, QStringLiteral("PAIR")));
        } else {
            list.append(clipOn(p.kind, p.track, p.start, p.duration));
        }
        // With linkRemoved only the first removed clip is selected, so the others have to go
        // through the shared link.
        if (p.removed && (!linkRemoved || selection.isEmpty())) selection.insert(list.back()->id);
    }
    m.setClips(list);
    m.setSelectedIDs(selection);
    // Each case has to remove at least one clip, so that there is an id to select.
    m.setSelected(selection.first());
    m.rippleDelete();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const TimelineClip* now = findClip(m, list[i]->id);
        if (clips[i].removed) {
            EXPECT_EQ(now, nullptr) << "clip " << i;
            continue;
        }
        ASSERT_NE(now, nullptr) << "clip " << i;
        EXPECT_DOUBLE_EQ((*now)->start, clips[i].expectedStart) << "clip " << i;
        // kept counts the survivors so far, which is the place this clip must now have in the
        // model.
        EXPECT_EQ((*now)->id, m.clips()[kept]->id) << "kept clips keep their order";
        ++kept;
    }
    EXPECT_EQ(m.clips().size(), kept);
    EXPECT_FALSE(m.selected().has_value());
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    EXPECT_TRUE(m.canUndo());
}

constexpr MediaKind V = MediaKind::video;
constexpr MediaKind A = MediaKind::audio;
constexpr MediaKind T = MediaKind::text;
constexpr MediaKind I = MediaKind::image;

TEST(RippleDelete, ClosesEachGapOfALane) {
    // The gaps are 2 to 4 and 6 to 7. The clip at 10 moves by both, 10 - 3 = 7, and the one at 5
    // by the first, 5 - 2 = 3. The clip at 2.5 starts inside the first gap and still moves by its
    // full 2 seconds. Lane 1 has no gap.
    rippleCase("two gaps on one lane", {
                                           {V, 0, 2, 2, true, 0},
                                           {V, 0, 6, 1, true, 0},
                                           {V, 0, 10, 1, false, 7},
                                           {V, 0, 5, 1, false, 3},
                                           {V, 0, 2.5, 1, false, 0.5},
                                           {V, 0, 1, 1, false, 1},
                                           {V, 1, 10, 1, false, 10},
                                       });
    // The gap of 5 would take the clip at 3 to -2, so its start stops at 0.
    rippleCase("never below zero", {
                                       {V, 0, 0, 5, true, 0},
                                       {I, 0, 3, 1, false, 0},
                                   });
}

TEST(RippleDelete, AGapMovesOnlyItsOwnLaneFamily) {
    // Each removed clip leaves a gap in its own family, so both lanes close by 2.
    rippleCase("linked pair", {
                                  {V, 0, 2, 2, true, 0},
                                  {A, 0, 2, 2, true, 0},
                                  {V, 0, 10, 1, false, 8},
                                  {A, 0, 10, 1, false, 8},
                              },
               true);
    // Text shares the video lane and follows, 10 - 2 = 8. The audio clip has the same lane number
    // but stays.
    rippleCase("video gap leaves audio", {
                                             {V, 0, 2, 2, true, 0},
                                             {A, 0, 10, 1, false, 10},
                                             {T, 0, 10, 1, false, 8},
                                         });
    // The spans 2 to 4 and 3 to 5 join into 2 to 5, so the clip at 10 moves by 3 and not by the
    // sum of 4.
    rippleCase("overlapping removals close one gap", {
                                                         {T, 0, 2, 2, true, 0},
                                                         {V, 0, 3, 2, true, 0},
                                                         {V, 0, 10, 1, false, 7},
                                                     });
    // The spans 2 to 4 and 4 to 6 add up to 4. The clip at 5 lies in the second and moves by both,
    // to 1.
    rippleCase("touching removals close both", {
                                                   {V, 0, 2, 2, true, 0},
                                                   {V, 0, 4, 2, true, 0},
                                                   {V, 0, 10, 1, false, 6},
                                                   {V, 0, 5, 1, false, 1},
                                               });
}

TEST(RippleDelete, NothingSelectedTakesNoSnapshot) {
    EditorModel m;
    m.setClips({clipOn(V, 0, 0, 1)});
    m.setSelectedIDs({QUuid::createUuid()});  // names no clip
    SignalLog log(m);
    m.rippleDelete();
    m.deleteSelected();
    EXPECT_FALSE(m.canUndo());
    EXPECT_EQ(log.total(), 0);
}

TEST(DeleteSelected, RemovesTheSelectionWithItsPartners) {
    EditorModel m;
    const QString link = QStringLiteral("L");
    const TimelineClip v = clipOn(V, 0, 0, 5, link);
    const TimelineClip a = clipOn(A, 0, 0, 5, link);
    const TimelineClip other = clipOn(V, 0, 8, 5);
    const TimelineClip last = clipOn(I, 1, 0, 5);
    m.setClips({v, other, a, last});
    // Only the video clip is named here; the audio clip is reached through the link.
    m.setSelected(v->id);
    SignalLog log(m);
    m.deleteSelected();
    ASSERT_EQ(m.clips().size(), 2);
    EXPECT_EQ(m.clips()[0]->id, other->id);
    EXPECT_EQ(m.clips()[0]->start, 8) << "no gap is closed";
    EXPECT_EQ(m.clips()[1]->id, last->id);
    EXPECT_FALSE(m.selected().has_value());
    EXPECT_TRUE(m.canUndo());
    EXPECT_EQ(log.clips, 1);
    EXPECT_EQ(log.clipIds.back(), QList<QUuid>({v->id, a->id}));
}

TEST(DeleteSelected, NothingSelectedTakesNoSnapshot) {
    EditorModel m;
    m.setClips({clipOn(V, 0, 0, 1)});
    m.deleteSelected();
    EXPECT_FALSE(m.canUndo());
    EXPECT_EQ(m.clips().size(), 1);
}

}  // namespace
}  // namespace kestrova::editor_model

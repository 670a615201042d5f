/*
 * Checks the model's clip lookups, latest end and row counts against plain walks over the clip
 * list. The random test applies up to 1500 edits to one model and compares after each, so a stale
 * place or extent shows at the edit that caused it. Ids seen earlier are kept aside, to be looked
 * up again once their clips are gone or back. The remaining tests settle which clip counts when an
 * id is doubled, and what updateClips returns and announces.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kestrova::editor_model {
namespace {

using testing::clipOn;
using testing::mediaItem;

// The place a walk from the front finds.
qsizetype walkedPlace(const EditorModel& m, const QUuid& id) {
    for (qsizetype i = 0; i < m.clips().size(); ++i) {
        if (m.clips()[i]->id == id) return i;
    }
    return -1;
}

// Every clip's id, and ids no clip has, land where the walk lands.
void expectPlacesMatchTheWalk(const EditorModel& m, const QList<QUuid>& strangers, const std::string& step) {
    for (const TimelineClip& c : m.clips()) {
        ASSERT_EQ(m.clipPlace(c->id), walkedPlace(m, c->id)) << step;
        // Compares addresses, so clipById has to point into the list itself, and at the first copy
        // when an id is doubled.
        ASSERT_EQ(m.clipById(c->id), &m.clips()[walkedPlace(m, c->id)]) << step;
    }
    for (const QUuid& id : strangers) {
        ASSERT_EQ(m.clipPlace(id), walkedPlace(m, id)) << step;
        // A stranger may be back in the list after an undo, so null is demanded only when the walk
        // misses it too.
        if (walkedPlace(m, id) < 0) {
            ASSERT_EQ(m.clipById(id), nullptr) << step;
        }
    }
    ASSERT_EQ(m.clipPlace(QUuid()), walkedPlace(m, QUuid())) << step;
}

// The latest end and the row counts, as a walk over every clip finds them.
void expectExtentsMatchTheWalk(const EditorModel& m, const std::string& step) {
    // These start values cover the empty list: a duration of 0 and one video row. An audio value
    // of -1 means that no audio clip was seen.
    double end = 0;
    int video = 0;
    int audio = -1;
    for (const TimelineClip& c : m.clips()) {
        end = std::max(end, c->start + c->duration);
        if (c->kind == MediaKind::audio) {
            audio = std::max(audio, c->track);
        } else {
            // Text and image clips share the video lanes, so each kind except audio counts here.
            video = std::max(video, c->track);
        }
    }
    ASSERT_EQ(m.duration(), end) << step;
    ASSERT_EQ(m.videoTrackCount(), 1 + video) << step;
    // Without audio clips the model's answer depends on the item being dragged, so there is no
    // walk result to compare with.
    if (audio >= 0) {
        ASSERT_EQ(m.audioTrackCount(), 1 + audio) << step;
    }
}

TEST(ClipPlaces, RandomEditsKeepPlacesAndExtentsWhereAWalkFindsThem) {
    EditorModel m;
    auto analysis = std::make_shared<testing::ScriptedAnalysis>();
    analysis->tracks = 1;
    analysis->sound = testing::peakWave(0.5f);
    m.setMediaAnalysis(analysis);
    const MediaItem video = mediaItem(MediaKind::video, 4, true);
    const MediaItem audio = mediaItem(MediaKind::audio, 3);
    const MediaItem image = mediaItem(MediaKind::image, 2);
    m.setMedia({video, audio, image});

    // The fixed seed gives the same number sequence on each run, which helps to replay a failing
    // step.
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto anyClip = [&]() -> std::optional<TimelineClip> {
        // pick(0) would ask for a range from 0 to -1, which the distribution does not allow.
        if (m.clips().isEmpty()) return std::nullopt;
        // Returned by value, because the edit that follows may replace or reallocate the list.
        return m.clips()[pick(static_cast<int>(m.clips().size()))];
    };
    // Ids that were in the list once and may come back through undo, redo or a
    // whole-list replacement.
    QList<QUuid> strangers{QUuid::createUuid()};

    for (int step = 0; step < 1500; ++step) {
        const int op = pick(15);
        switch (op) {
        // The video is chosen half the time, the audio and the image a quarter each. Times fall on
        // half seconds from 0 to 19.5.
        case 0: m.addClip(pick(2) ? video.id : pick(2) ? audio.id : image.id, pick(3), pick(40) * 0.5); break;
        case 1: m.addText(pick(40) * 0.5); break;
        case 2:
            // The cut lies 0 to 3.5 seconds after the clip's start, so it can fall on the edge or
            // past the end of a short clip.
            if (auto c = anyClip()) m.split(*c, (*c)->start + pick(8) * 0.5);
            break;
        case 3: m.splitAtPlayhead(pick(40) * 0.5); break;
        case 4:
            if (auto c = anyClip()) {
                m.toggleSelect((*c)->id);
                m.deleteSelected();
            }
            break;
        case 5:
            if (auto c = anyClip()) {
                m.selectOnly((*c)->id);
                m.rippleDelete();
            }
            break;
        case 6: m.undo(); break;
        case 7: m.redo(); break;
        case 8: {
            // A whole new list: reordered, with one clip doubled under the same id.
            QList<TimelineClip> next = m.clips();
            std::shuffle(next.begin(), next.end(), random);
            // The inserted copy keeps its id, so lookups have to settle on whichever copy comes
            // first.
            if (!next.isEmpty()) next.insert(pick(static_cast<int>(next.size())), next[pick(static_cast<int>(next.size()))]);
            if (!next.isEmpty() && pick(4) == 0) next.removeAt(pick(static_cast<int>(next.size())));
            // Taken before the list is replaced, so that a later undo can bring back the earlier
            // order.
            m.snapshotForUndo();
            m.setClips(std::move(next));
            break;
        }
        case 9:
            if (auto c = anyClip()) {
                // Moved in time and across lanes, or shortened: the end may fall.
                TimelineClip moved = *c;
                moved.edit().start += pick(5) - 2;
                moved.edit().track = pick(4);
                if (pick(3) == 0) moved.edit().duration = 0.5;
                m.updateClip(moved);
            }
            break;
        case 10:
            if (auto c = anyClip()) {
                // A change that takes a snapshot and edits the list before it returns.
                m.updateClip((*c)->id, [&](TimelineClip& clip) {
                    m.snapshotForUndo();
                    // Half the time the list also grows while the change runs, so a place or
                    // reference taken before it may no longer hold.
                    if (pick(2) == 0) m.addText(3);
                    clip.edit().id = QUuid::createUuid();  // ids are kept whatever the change does
                    clip.edit().volumeDb = -3;
                });
            }
            break;
        case 11: {
            QList<TimelineClip> changed;
            // Up to three picks, perhaps of the same clip more than once.
            for (int k = pick(4); k > 0; --k) {
                if (auto c = anyClip()) {
                    TimelineClip next = *c;
                    next.edit().start = pick(40) * 0.5;
                    if (pick(2) == 0) next.edit().track = pick(4);
                    changed.append(next);
                }
            }
            changed.append(clipOn(MediaKind::video, 0, 1, 1));  // no clip has its id
            m.updateClips(changed);
            break;
        }
        case 12: m.setClips({}); break;
        case 13:
            testing::drainBackgroundWork();  // linked sound arrives and is appended
            break;
        case 14:
            // The clip is still present now. A later delete turns this id into a miss, and an undo
            // can turn it into a hit again.
            if (auto c = anyClip()) strangers.append((*c)->id);
            break;
        }
        const std::string where = "step " + std::to_string(step) + " op " + std::to_string(op);
        expectPlacesMatchTheWalk(m, strangers, where);
        expectExtentsMatchTheWalk(m, where);
        // A failed ASSERT in a helper leaves only that helper, so the loop has to stop itself.
        if (::testing::Test::HasFatalFailure()) return;
    }
    testing::drainBackgroundWork();
    expectPlacesMatchTheWalk(m, strangers, "after the background work");
    expectExtentsMatchTheWalk(m, "after the background work");
}

// Two clips sharing an id: lookups and replacements reach the first, as a walk would.
TEST(ClipPlaces, TheFirstOfTwoClipsSharingAnIdCounts) {
    EditorModel m;
    const TimelineClip a = clipOn(MediaKind::video, 0, 0, 1);
    TimelineClip twin = clipOn(MediaKind::video, 0, 5, 1);
    twin.edit().id = a->id;
    const TimelineClip b = clipOn(MediaKind::audio, 0, 2, 1);
    // With b in front the first twin sits at 1, so a place of 0 or 2 would show a wrong lookup.
    m.setClips({b, a, twin});
    EXPECT_EQ(m.clipPlace(a->id), 1);
    TimelineClip moved = a;
    moved.edit().start = 9;
    ASSERT_TRUE(m.updateClip(moved));
    EXPECT_EQ(m.clips()[1]->start, 9);
    EXPECT_EQ(m.clips()[2]->start, 5);
}

TEST(ClipPlaces, UpdateClipsAnnouncesOnceWithTheIdsReplaced) {
    struct Case {
        const char* name;
        QList<int> replace;  // indexes into the clips; -1 is a clip no one has
        // Counts the replacements made, so a clip given twice counts 2, while announced holds its
        // id once.
        int replaced;
        QList<int> announced;
    };
    const std::vector<Case> cases{
        {"two clips", {0, 2}, 2, {0, 2}},
        {"one clip twice, the last value wins", {1, 1}, 2, {1}},
        {"an unknown clip is skipped", {-1, 2}, 1, {2}},
        {"nothing known: no announcement", {-1}, 0, {}},
    };
    for (const Case& c : cases) {
        EditorModel m;
        QList<TimelineClip> clips{clipOn(MediaKind::video, 0, 0, 1), clipOn(MediaKind::video, 0, 2, 1),
                                  clipOn(MediaKind::audio, 0, 0, 1)};
        m.setClips(clips);
        QList<TimelineClip> next;
        double start = 10;
        for (int i : c.replace) {
            TimelineClip clip = i < 0 ? clipOn(MediaKind::text, 0, 0, 1) : clips[i];
            // Starts run 10, 11 and so on in the order given. For {1, 1} the clip must therefore
            // end at 11.
            clip.edit().start = start++;
            next.append(clip);
        }
        // Created after setClips, so that only the signals of updateClips are counted.
        testing::SignalLog log(m);
        EXPECT_EQ(m.updateClips(next), c.replaced) << c.name;
        QList<QUuid> announced;
        for (int i : c.announced) announced.append(clips[i]->id);
        EXPECT_EQ(log.clips, announced.isEmpty() ? 0 : 1) << c.name;
        if (!announced.isEmpty()) {
            EXPECT_EQ(log.clipIds.back(), announced) << c.name;
        }
        QHash<QUuid, double> lastStart;
        // A later insert overwrites the earlier value for the same id, which leaves the last start
        // given.
        for (const TimelineClip& n : next) lastStart.insert(n->id, n->start);
        for (auto it = lastStart.cbegin(); it != lastStart.cend(); ++it) {
            if (const TimelineClip* now = m.clipById(it.key())) {
                EXPECT_EQ((*now)->start, it.value()) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace kestrova::editor_model

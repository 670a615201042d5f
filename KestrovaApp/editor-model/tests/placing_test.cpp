/*
 * Checks how addClip chooses lane, start, length and link for a new clip, and how firstFreeTrack
 * searches upwards for a lane where the span overlaps no blocking clip. Audio lanes are counted
 * apart from the others, so a video item with sound needs a free lane in both families. When
 * either is missing, addClip refuses the whole placement and leaves the clips and signals as they
 * were.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova::editor_model {
namespace {

using testing::clipOn;
using testing::mediaItem;
using testing::SignalLog;

TEST(FirstFreeTrack, FindsTheFirstLaneNotBlockedForTheSpan) {
    EditorModel m;
    m.setClips({clipOn(MediaKind::video, 0, 0, 5), clipOn(MediaKind::text, 0, 0, 10),
                clipOn(MediaKind::audio, 0, 0, 10)});
    struct Case {
        bool audio;
        int from;
        double start, dur;
        int lane;
    };
    // The video clip covers 0 to 5 on lane 0. A span of 5 to 8 only touches it and stays on lane
    // 0, while 4 to 8 overlaps it and goes to lane 1.
    const Case cases[] = {
        {false, 0, 5, 3, 0},   // touching does not block
        {false, 0, 4, 4, 1},   // overlapping does
        {false, -3, 4, 4, 1},  // a negative start lane counts as 0
        {false, 0, 6, 1, 0},   // text clips never block
        {true, 0, 6, 1, 1},    // audio lanes are their own family
        {false, 2, 0, 5, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.firstFreeTrack(c.audio, c.from, c.start, c.dur), c.lane)
            << c.audio << " from " << c.from << " [" << c.start << ", +" << c.dur << ")";
    }
}

TEST(FirstFreeTrack, SkipsEveryBlockedLaneInTurn) {
    EditorModel m;
    m.setClips({clipOn(MediaKind::video, 0, 0, 5), clipOn(MediaKind::image, 1, 2, 5),
                clipOn(MediaKind::video, 3, 0, 5)});
    // The span 1 to 3 meets the video clip on lane 0 and the image clip, which starts at 2, on
    // lane 1.
    EXPECT_EQ(m.firstFreeTrack(false, 0, 1, 2), 2);
    EXPECT_EQ(m.firstFreeTrack(false, 0, 1, 1), 1) << "touching the image clip";
    // The search only goes up, so the free lane 2 below the start lane is not taken.
    EXPECT_EQ(m.firstFreeTrack(false, 3, 1, 2), 4);
}

TEST(AddClip, AudioItemWithoutDurationGetsThreeSecondsAtZeroSharingItsWaveform) {
    EditorModel m;
    auto analysis = std::make_shared<testing::ScriptedAnalysis>();
    m.setMediaAnalysis(analysis);
    const MediaItem audio = mediaItem(MediaKind::audio, 0, true, Waveform({0.2f, 0.4f}));
    m.setMedia({audio});
    m.setClips({clipOn(MediaKind::audio, 2, 0, 1)});
    // The start of -2 is raised to 0, where lane 2 is taken until 1, so the clip lands on lane 3.
    ASSERT_TRUE(m.addClip(audio.id, 2, -2));
    const TimelineClip& c = m.clips().back();
    EXPECT_EQ(c->start, 0);
    EXPECT_EQ(c->duration, 3);
    EXPECT_EQ(c->track, 3);
    EXPECT_EQ(c->kind, MediaKind::audio);
    EXPECT_EQ(c->waveform.identity(), audio.waveform.identity());
    EXPECT_FALSE(c->linkId.has_value());
    EXPECT_EQ(analysis->ensureWaveformCalls, 1);
    EXPECT_FALSE(m.canUndo()) << "placing takes no snapshot";
}

TEST(AddClip, VideoWithSoundGetsALinkedAudioClipOnTheFirstFreeAudioLane) {
    EditorModel m;
    const MediaItem video = mediaItem(MediaKind::video, 7, true, Waveform({0.3f}));
    m.setMedia({video});
    m.setClips({clipOn(MediaKind::audio, 0, 0, 10)});
    SignalLog log(m);
    ASSERT_TRUE(m.addClip(video.id, 4, 1));
    ASSERT_EQ(m.clips().size(), 3);
    const TimelineClip& v = m.clips()[1];
    const TimelineClip& a = m.clips()[2];
    EXPECT_EQ(v->kind, MediaKind::video);
    EXPECT_EQ(v->track, 4);
    EXPECT_EQ(a->kind, MediaKind::audio);
    // The wished lane 4 applies to the video clip. The sound takes the first free audio lane, and
    // lane 0 is occupied until 10.
    EXPECT_EQ(a->track, 1);
    ASSERT_TRUE(v->linkId.has_value());
    EXPECT_EQ(v->linkId, a->linkId);
    EXPECT_TRUE(QUuid::fromString(*v->linkId).version() == QUuid::Random);
    EXPECT_EQ(a->waveform.identity(), video.waveform.identity());
    // Only the audio clip carries the waveform.
    EXPECT_TRUE(v->waveform.empty());
    EXPECT_EQ(a->start, 1);
    EXPECT_EQ(a->duration, 7);
    EXPECT_EQ(m.selected(), v->id);
    EXPECT_EQ(log.clips, 1);
    // Both clips share one announcement, with the video clip first.
    EXPECT_EQ(log.clipIds.back(), QList<QUuid>({v->id, a->id}));
    EXPECT_EQ(log.selected, 1);
    EXPECT_EQ(log.selectedIDs, 0);
}

TEST(AddClip, UnknownMediaReturnsFalseSilently) {
    EditorModel m;
    m.setMedia({mediaItem(MediaKind::image, 5)});
    SignalLog log(m);
    EXPECT_FALSE(m.addClip(QUuid::createUuid(), 0, 0));
    EXPECT_TRUE(m.clips().isEmpty());
    EXPECT_EQ(log.total(), 0);
}

TEST(AddClip, WishedLanesAreClampedToTheSavableRange) {
    EditorModel m;
    const MediaItem image = mediaItem(MediaKind::image, 5);
    m.setMedia({image});
    ASSERT_TRUE(m.addClip(image.id, 5000, 0));
    EXPECT_EQ(m.clips().back()->track, EditorModel::maxLane);
    ASSERT_TRUE(m.addClip(image.id, -4, 0));
    EXPECT_EQ(m.clips().back()->track, 0);
}

TEST(AddClip, RefusesWhenTheFreeLaneWouldBeAboveTheSavableRange) {
    EditorModel m;
    const MediaItem image = mediaItem(MediaKind::image, 5);
    const MediaItem video = mediaItem(MediaKind::video, 5, true);
    m.setMedia({image, video});
    m.setClips({clipOn(MediaKind::image, EditorModel::maxLane, 0, 10)});
    SignalLog log(m);
    // The span starts at 2, where the wished lane is taken, and the next lane up would be maxLane
    // + 1.
    EXPECT_FALSE(m.addClip(image.id, EditorModel::maxLane, 2));
    EXPECT_EQ(m.clips().size(), 1);

    // The linked audio clip needs a lane too.
    QList<TimelineClip> full;
    // Each audio lane is taken from 0 to 10. Video lane 0 is free, yet the video clip must not be
    // placed without its sound.
    for (int lane = 0; lane <= EditorModel::maxLane; ++lane) full.append(clipOn(MediaKind::audio, lane, 0, 10));
    m.setClips(full);
    // setClips may have sent signals already, so the total is noted here and compared after the
    // refused call.
    const int before = log.total();
    EXPECT_FALSE(m.addClip(video.id, 0, 1));
    EXPECT_EQ(m.clips().size(), full.size());
    EXPECT_EQ(log.total(), before);
}

}  // namespace
}  // namespace kestrova::editor_model

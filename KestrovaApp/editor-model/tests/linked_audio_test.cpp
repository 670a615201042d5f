/*
 * Checks what happens to a placed video clip when the sound of its file is judged later, in the
 * background. addClip places the video alone and starts the analysis; an audible result then adds
 * a linked audio clip and marks the media item, while a silent or failed one adds nothing. Holding
 * the scripted analysis lets a test edit or destroy the model before the answer comes. release and
 * then drainBackgroundWork let the outcome arrive, so checks on it have to follow them.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::editor_model {
namespace {

using testing::drainBackgroundWork;
using testing::mediaItem;
using testing::peakWave;
using testing::ScriptedAnalysis;
using testing::SignalLog;

struct LateSound : ::testing::Test {
    std::shared_ptr<ScriptedAnalysis> analysis = std::make_shared<ScriptedAnalysis>();
    // Held by pointer so that a test can destroy the model while work is still pending.
    std::unique_ptr<EditorModel> model = std::make_unique<EditorModel>();
    MediaItem video = mediaItem(MediaKind::video, 6, false);

    void SetUp() override {
        model->setMediaAnalysis(analysis);
        model->setMedia({video});
    }
    void TearDown() override {
        // A test that fails early may leave the analysis held, so it is released before the drain,
        // and no work runs on into the next test.
        analysis->release();
        drainBackgroundWork();
    }
};

TEST_F(LateSound, AudibleFileAddsALinkedClipAtThePlacedTime) {
    analysis->tracks = 1;
    // Just loud enough: the quiet case further down uses 0.0119 and gets no clip.
    analysis->sound = peakWave(0.012f);
    analysis->hold();
    ASSERT_TRUE(model->addClip(video.id, 0, 2));
    ASSERT_EQ(model->clips().size(), 1);
    const QUuid videoId = model->clips()[0]->id;
    EXPECT_FALSE(model->clips()[0]->linkId.has_value());

    // A move in the meantime is not followed.
    TimelineClip moved = model->clips()[0];
    moved.edit().start = 9;
    model->updateClip(moved);

    // Created after the move, so that the move's own signals are not counted.
    SignalLog log(*model);
    analysis->release();
    drainBackgroundWork();

    ASSERT_EQ(model->clips().size(), 2);
    const TimelineClip& v = model->clips()[0];
    const TimelineClip& a = model->clips()[1];
    EXPECT_EQ(v->id, videoId);
    ASSERT_TRUE(v->linkId.has_value());
    EXPECT_EQ(a->linkId, v->linkId);
    EXPECT_EQ(a->kind, MediaKind::audio);
    // The start is the 2 given to addClip, not the 9 the video clip was moved to.
    EXPECT_EQ(a->start, 2);
    EXPECT_EQ(a->duration, 6);
    EXPECT_EQ(a->waveform.identity(), analysis->sound.identity());
    EXPECT_TRUE(model->media()[0].hasAudio);
    EXPECT_EQ(analysis->ensureWaveformCalls, 1);
    EXPECT_FALSE(model->canUndo()) << "the late clip takes no undo step";
    EXPECT_EQ(log.clips, 1);
    EXPECT_EQ(log.media, 1);
}

TEST_F(LateSound, ItemWaveformIsUsedWithoutAnalysingTheFileAgain) {
    video.waveform = peakWave(0.5f);
    // SetUp handed over the item without a waveform, so the changed one has to be set again.
    model->setMedia({video});
    analysis->tracks = 2;
    ASSERT_TRUE(model->addClip(video.id, 0, 0));
    drainBackgroundWork();
    ASSERT_EQ(model->clips().size(), 2);
    EXPECT_EQ(model->clips()[1]->waveform.identity(), video.waveform.identity());
    EXPECT_EQ(analysis->waveformCalls, 0);
}

// One way for a file to count as silent. peak is not read when emptyWaveform is set.
struct Silent {
    const char* why;
    int tracks;
    float peak;
    bool emptyWaveform;
    bool throws;
};

class LateSilence : public LateSound, public ::testing::WithParamInterface<Silent> {};

TEST_P(LateSilence, NoAudioClipAndHasAudioFalse) {
    const Silent s = GetParam();
    analysis->tracks = s.tracks;
    analysis->sound = s.emptyWaveform ? Waveform() : peakWave(s.peak);
    analysis->waveformThrows = s.throws;
    ASSERT_TRUE(model->addClip(video.id, 0, 0));
    drainBackgroundWork();
    EXPECT_EQ(model->clips().size(), 1);
    EXPECT_FALSE(model->clips()[0]->linkId.has_value());
    EXPECT_FALSE(model->media()[0].hasAudio);
    EXPECT_EQ(analysis->ensureWaveformCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateSilence,
                         ::testing::Values(Silent{"quiet", 1, 0.0119f, false, false},
                                           Silent{"no tracks", 0, 1.0f, false, false},
                                           Silent{"waveform failed", 1, 0, true, false},
                                           Silent{"decoder threw", 1, 1.0f, false, true}),
                         [](const auto& info) {
                             std::string name = info.param.why;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so spaces are replaced.
                             for (char& c : name) if (c == ' ') c = '_';
                             return name;
                         });

TEST_F(LateSound, QuietFileClearsAnEarlierHasAudioButKeepsTheLinkedClip) {
    video.hasAudio = true;
    model->setMedia({video});
    analysis->tracks = 1;
    analysis->sound = peakWave(0.001f);
    ASSERT_TRUE(model->addClip(video.id, 0, 0));
    drainBackgroundWork();
    // The item claimed to have sound, so the linked clip was placed at once. The quiet result
    // corrects the item and leaves the timeline alone.
    EXPECT_EQ(model->clips().size(), 2);
    EXPECT_FALSE(model->media()[0].hasAudio);
}

TEST_F(LateSound, ModelDestroyedMeanwhileEndsTheWork) {
    analysis->tracks = 1;
    analysis->sound = peakWave(1.0f);
    analysis->hold();
    ASSERT_TRUE(model->addClip(video.id, 0, 0));
    // The analysis is still held here, so its answer comes when there is no model left to take it.
    model.reset();
    analysis->release();
    drainBackgroundWork();
    EXPECT_EQ(analysis->ensureWaveformCalls, 0);
}

TEST_F(LateSound, ModelDestroyedDuringTheWaveformEndsTheWork) {
    analysis->tracks = 1;
    analysis->sound = peakWave(1.0f);
    ASSERT_TRUE(model->addClip(video.id, 0, 0));
    // Let the track check finish and post its answer, then drop the model before
    // the answer or the waveform arrives.
    QThreadPool::globalInstance()->waitForDone();
    model.reset();
    drainBackgroundWork();
    EXPECT_EQ(analysis->ensureWaveformCalls, 0);
}

TEST_F(LateSound, UndoneClipEndsTheWork) {
    analysis->tracks = 1;
    analysis->sound = peakWave(1.0f);
    analysis->hold();
    // addClip takes no snapshot itself, so without this one undo would have no earlier state to
    // return to.
    model->snapshotForUndo();
    ASSERT_TRUE(model->addClip(video.id, 0, 0));
    model->undo();
    SignalLog log(*model);
    analysis->release();
    drainBackgroundWork();
    EXPECT_TRUE(model->clips().isEmpty());
    EXPECT_FALSE(model->media()[0].hasAudio);
    // The log starts after the undo, so a signal counted here would come from the late result.
    EXPECT_EQ(log.total(), 0);
}

TEST_F(LateSound, MediaItemRemovedMeanwhileEndsTheWork) {
    analysis->tracks = 1;
    analysis->sound = peakWave(1.0f);
    analysis->hold();
    ASSERT_TRUE(model->addClip(video.id, 0, 0));
    model->setMedia({});
    analysis->release();
    drainBackgroundWork();
    // Removing the media item leaves its clip on the timeline, but the late sound is no longer
    // added.
    EXPECT_EQ(model->clips().size(), 1);
    EXPECT_FALSE(model->clips()[0]->linkId.has_value());
}

}  // namespace
}  // namespace kestrova::editor_model

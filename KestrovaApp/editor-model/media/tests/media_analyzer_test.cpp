/*
 * Tests how MediaAnalyzer fills an EditorModel with durations, thumbnails and waveforms, using
 * real files written once for the suite. Each test gets a new model, analyzer and private cache.
 * Import adds items at once, but the probe results arrive as calls queued on the main thread, so
 * tests call settle() before they check them. Results are looked for both in the media items and
 * in the clips placed from them.
 */
#include "editor_media/media_analyzer.hpp"
#include "editor_media/waveform_extraction.hpp"
#include "media_fixtures.hpp"
#include "media_test_support.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <memory>

namespace kestrova::editor_model {
namespace {

namespace fx = kestrova::mediakit::fixtures;
using kestrova::timeline::ThumbCache;
using testing::fileUrl;

// The files are shared by the suite through dir, so tests must not change them; whatever a test
// alters goes into its own temporary folder or cache.
class Analyzer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new fx::TempDir();
        // 14 s at 2 frames a second: long enough for 14 thumbnails at the 1 s stride and 2800
        // waveform values at 200 a second.
        fx::Video clip;
        clip.width = 320;
        clip.height = 180;
        clip.fps = 2;
        clip.seconds = 14;
        clip.key_frame_every = 2;
        clip.sound = fx::Tone{};
        ASSERT_EQ(fx::write_video(path("clip14.mp4"), clip), "");
        fx::Sound silent;
        silent.file = fx::SoundFile::Wav;
        silent.tone.level = 0;
        silent.seconds = 2;
        ASSERT_EQ(fx::write_sound(path("silence.wav"), silent), "");
        fx::Sound tone;
        tone.file = fx::SoundFile::Wav;
        tone.seconds = 3;
        ASSERT_EQ(fx::write_sound(path("tone.wav"), tone), "");
        // Their extensions make these an image and a video by kind, though neither can be decoded.
        ASSERT_TRUE(fx::write_bytes(path("broken.png"), "not an image"));
        ASSERT_TRUE(fx::write_bytes(path("broken.mp4"), "not a movie either"));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string& name) { return dir->file(name); }
    static QUrl url(const std::string& name) { return fileUrl(path(name)); }
    static fx::TempDir* dir;

    void SetUp() override {
        model = std::make_unique<EditorModel>();
        analyzer = std::make_shared<MediaAnalyzer>();
        model->setMediaAnalysis(analyzer);
    }
    const MediaItem& item(std::size_t i) const { return model->media().at(static_cast<qsizetype>(i)); }

    // Declared before the model and the analyzer, so it is destroyed after them. Its destructor
    // waits for the media pool, which means background work can outlive the model but still ends
    // while the private cache folder exists.
    testing::PrivateCache cache;
    std::unique_ptr<EditorModel> model;
    std::shared_ptr<MediaAnalyzer> analyzer;
};
fx::TempDir* Analyzer::dir = nullptr;

// Checks the state right after importFiles, before any probe result is delivered. The same file
// given twice makes two items with different ids and is shared twice. The video still has duration
// 0, while the image already has its fixed 5 s.
TEST_F(Analyzer, ImportNamesItemsAtOnceWithoutDuplicateCheck) {
    fx::TempDir names;
    const std::string odd = names.file("My Clip.final.MOV");
    ASSERT_TRUE(fx::write_bytes(odd, "x"));
    QStringList shared;
    analyzer->setShareMedia([&](const QString& p) { shared.append(p); });
    analyzer->importFiles(*model, {fileUrl(odd), fileUrl(odd), url("broken.png")});
    ASSERT_EQ(model->media().size(), 3);
    EXPECT_EQ(item(0).name, "My Clip.final");
    EXPECT_EQ(item(0).kind, MediaKind::video);
    EXPECT_EQ(item(0).duration, 0.0);
    EXPECT_NE(item(0).id, item(1).id);
    EXPECT_EQ(item(2).kind, MediaKind::image);
    EXPECT_EQ(item(2).duration, 5.0);
    EXPECT_EQ(shared, (QStringList{QString::fromStdString(odd), QString::fromStdString(odd),
                                   QString::fromStdString(path("broken.png"))}));
    // Lets the background work end while the names folder and the captured list still exist.
    testing::settle();
}

// The clips are built from a copy of the item taken before its probe result arrived, so they start
// without visuals. The result therefore has to reach the placed clips as well as the item.
TEST_F(Analyzer, ImportedClipWithSoundFillsItemAndPlacedClips) {
    analyzer->importFiles(*model, {url("clip14.mp4")});
    const MediaItem placedFrom = item(0);
    // Clips placed before the probe ends.
    QList<TimelineClip> clips{TimelineClip::placed(placedFrom, 0, 0, 3, QString("L")),
                              TimelineClip::linkedAudio(placedFrom, 0, 0, 3, Waveform(), "L")};
    model->setClips(clips);
    testing::settle();
    const MediaItem& done = item(0);
    EXPECT_NEAR(done.duration, 14, 0.05);
    EXPECT_EQ(done.thumbStride, 1.0);
    EXPECT_EQ(done.thumbs.size(), 14u);
    EXPECT_TRUE(done.hasAudio);
    EXPECT_NEAR(static_cast<double>(done.waveform.size()), 14 * 200, 2);
    const auto& video = model->clips().at(0);
    const auto& audio = model->clips().at(1);
    EXPECT_EQ(video->thumbs.size(), 14u);
    EXPECT_EQ(audio->thumbs.size(), 14u);
    EXPECT_EQ(video->thumbStride, 1.0);
    // The waveform goes to the linked audio clip and not to the video clip; equal identity shows
    // that the audio clip shares the item's data instead of holding an equal copy.
    EXPECT_TRUE(video->waveform.empty());
    EXPECT_EQ(audio->waveform.identity(), done.waveform.identity());
}

// Silence still yields a waveform, but the item's sound flag is expected to be off. The broken
// image keeps its 5 s with stride 0, while the broken video has duration 0 and the 1 s minimum
// stride.
TEST_F(Analyzer, SilentUnreadableAndUndecodableFiles) {
    analyzer->importFiles(*model, {url("silence.wav"), url("broken.png"), url("broken.mp4")});
    testing::settle();
    EXPECT_FALSE(item(0).waveform.empty());
    EXPECT_FALSE(item(0).hasAudio);
    EXPECT_EQ(item(1).duration, 5.0);
    EXPECT_TRUE(item(1).thumbs.empty());
    EXPECT_EQ(item(1).thumbStride, 0.0);
    EXPECT_EQ(item(2).duration, 0.0);
    EXPECT_TRUE(item(2).thumbs.empty());
    EXPECT_EQ(item(2).thumbStride, 1.0);
    EXPECT_TRUE(item(2).waveform.empty());
}

// A lane count is the highest used index plus one: a clip on video lane 4 gives 5 lanes, linked
// audio on lane 2 gives 3. With no clips there is one video lane, and an audio lane appears only
// while an item with sound is dragged.
TEST_F(Analyzer, LaneCounts) {
    EXPECT_EQ(model->videoTrackCount(), 1);
    EXPECT_EQ(model->audioTrackCount(), 0);
    MediaItem withSound;
    withSound.id = QUuid::createUuid();
    withSound.kind = MediaKind::video;
    withSound.hasAudio = true;
    MediaItem mute = withSound;
    mute.id = QUuid::createUuid();
    mute.hasAudio = false;
    model->setMedia({withSound, mute});
    model->setDragging(mute.id);
    EXPECT_EQ(model->audioTrackCount(), 0);
    model->setDragging(withSound.id);
    EXPECT_EQ(model->audioTrackCount(), 1);
    model->setDragging(std::nullopt);
    model->setClips({TimelineClip::placed(withSound, 4, 0, 1, std::nullopt),
                     TimelineClip::linkedAudio(withSound, 2, 0, 1, Waveform(), "L")});
    EXPECT_EQ(model->videoTrackCount(), 5);
    EXPECT_EQ(model->audioTrackCount(), 3);
}

// Fills the cache first, then sets up items that have no visuals, as after a reopen. The sizes
// tell the sources apart: the cached thumbnail is 16 by 9, unlike a real frame of the clip, and
// the clip's own waveform has a single value.
TEST_F(Analyzer, ReopenedModelGetsCachedVisualsBack) {
    const std::vector<float> cached = waveform(url("tone.wav"), 3);
    ASSERT_FALSE(cached.empty());
    QImage thumb(16, 9, QImage::Format_RGB32);
    thumb.fill(Qt::red);
    ThumbCache::save(path("clip14.mp4"), {thumb});
    const std::vector<float> clipWave = waveform(url("clip14.mp4"), 14);

    MediaItem sound;
    sound.id = QUuid::createUuid();
    sound.url = url("tone.wav");
    sound.kind = MediaKind::audio;
    sound.duration = 3;
    MediaItem video;
    video.id = QUuid::createUuid();
    video.url = url("clip14.mp4");
    video.kind = MediaKind::video;
    video.duration = 14;
    model->setMedia({sound, video});
    const Waveform own(std::vector<float>{0.5f});
    model->setClips({TimelineClip::placed(sound, 0, 0, 3, std::nullopt),
                     TimelineClip::linkedAudio(sound, 1, 0, 3, own, "x")});
    analyzer->rederiveVisuals(*model);
    testing::settle();
    EXPECT_EQ(item(0).waveform.size(), cached.size());
    EXPECT_TRUE(item(0).hasAudio);
    EXPECT_EQ(item(1).waveform.size(), clipWave.size());
    EXPECT_TRUE(item(1).hasAudio);
    ASSERT_EQ(item(1).thumbs.size(), 1u);
    EXPECT_EQ(item(1).thumbs.first()->size(), QSize(16, 9)) << "the poster comes from the cache";
    EXPECT_EQ(model->clips().at(0)->waveform.size(), cached.size());
    EXPECT_EQ(model->clips().at(1)->waveform.identity(), own.identity()) << "a clip's own waveform stays";

    // Placing again overwrites the audio clips' waveforms and leaves the flag alone.
    MediaItem changed = item(0);
    changed.waveform = Waveform();
    changed.hasAudio = false;
    model->updateMediaItem(changed);
    // Unlike rederiveVisuals above, this call replaces even the waveform a clip brought along, and
    // it leaves the item's cleared sound flag off.
    analyzer->ensureWaveform(*model, sound.id, sound.url, 3);
    testing::settle();
    EXPECT_EQ(item(0).waveform.size(), cached.size());
    EXPECT_FALSE(item(0).hasAudio);
    EXPECT_EQ(model->clips().at(1)->waveform.size(), cached.size());
}

// Destroys the model right after twenty imports were started, so results are delivered when their
// target is gone. The work must still run to its end, which the cached strip and waveform of every
// copy show. Separate paths keep the extractions from waiting for each other in WaveInflight.
TEST_F(Analyzer, ModelDestroyedWhileImportsRun) {
    fx::TempDir copies;
    QList<QUrl> urls;
    const std::string bytes = fx::read_bytes(path("clip14.mp4"));
    for (int i = 0; i < 20; ++i) {
        const std::string copy = copies.file("copy" + std::to_string(i) + ".mp4");
        ASSERT_TRUE(fx::write_bytes(copy, bytes));
        urls.append(fileUrl(copy));
    }
    analyzer->importFiles(*model, urls);
    model.reset();
    testing::settle();
    for (const auto& u : urls) {
        const std::string p = testing::localPathOf(u);
        EXPECT_TRUE(ThumbCache::load(p).has_value()) << p;
        EXPECT_TRUE(ThumbCache::loadWave(p).has_value()) << p;
    }
}

}  // namespace
}  // namespace kestrova::editor_model

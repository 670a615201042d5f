/*
 * Checks the way from an editor model to a delivered composition: the build runs on a worker
 * thread and its result comes back through the main thread's event loop. The tests therefore keep
 * processing events while they wait. A gate holds a probe open to destroy the model in the middle
 * of a build. The RealFiles tests leave the fake probe aside and read media written to a temporary
 * directory, including when a file is opened again.
 */
#include "support/timeline_fixture.hpp"

#include "render/builder/media_file_probe.hpp"
#include "render/builder/preview_composition_builder.hpp"
#include "render/builder/start_build.hpp"

#include "editor_media/media_pool.hpp"
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <sys/stat.h>
#include <sys/time.h>

namespace kestrova::render::testing {
namespace {

namespace fx = kestrova::mediakit::fixtures;

// Runs the main thread's events until `done` holds or a long time has passed.
bool waitFor(const std::function<bool()>& done) {
    // Sleeping here instead would block the delivery being waited for, since it needs this
    // thread's events. After 30 s the wait gives up, and the caller's assertion fails instead of
    // hanging.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void fill(editor_model::EditorModel& model, const Timeline& t) {
    // Media and clips are all that is copied, so other settings changed in the Timeline's snapshot
    // do not reach the model.
    model.setMedia(t.snap.media);
    model.setClips(t.snap.clips);
}

TEST(StartBuild, BuildsOnAWorkerAndDeliversOnTheMainThread) {
    Timeline t;
    t.clip(t.video("a.mp4", 10), "A", 0, 5);
    t.clip(t.sound("s.wav", 10), "S", 0, 5);
    editor_model::EditorModel model;
    fill(model, t);
    bool delivered = false;
    bool onMain = false;
    std::shared_ptr<const BuiltComposition> got;
    // The callback writes to locals by reference, which is why the test waits for it before they
    // go out of scope.
    startBuild(model, BuildOptions{}, t.services(), &model, [&](BuildResult r) {
        delivered = true;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (r.has_value()) got = *r;
    });
    ASSERT_TRUE(waitFor([&] { return delivered; }));
    EXPECT_TRUE(onMain);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->composition->tracks.size(), 2u);
    // Two files mean two probes, and none may run on the main thread, where slow file access would
    // freeze the interface.
    EXPECT_EQ(t.probe->calls, 2);
    EXPECT_EQ(t.probe->mainThreadCalls, 0);
}

// Holds every probe until released.
class GateProbe final : public SourceProbe {
public:
    ProbeInfo probe(const std::string&) override {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        // The wait gives up the mutex while it sleeps, so release and waitEntered can take it. The
        // condition is checked again on waking, so a stray wake-up does not let the probe through.
        cv.wait(lock, [&] { return open; });
        return ProbeInfo{1, 1, 10};
    }
    void release() {
        std::lock_guard lock(mutex);
        // The gate stays open from here on, so later probes pass without waiting.
        open = true;
        cv.notify_all();
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        // Returns false after 30 s if no probe has begun, so a build that never starts fails the
        // test instead of hanging it.
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
};

TEST(StartBuild, AModelDestroyedMeanwhileGetsNothing) {
    Timeline t;
    t.clip(t.video("a.mp4", 10), "A", 0, 5);
    auto gate = std::make_shared<GateProbe>();
    bool delivered = false;
    {
        editor_model::EditorModel model;
        fill(model, t);
        startBuild(model, BuildOptions{}, BuildServices{gate, nullptr, nullptr}, &model,
                   [&](BuildResult) { delivered = true; });
        // Makes sure the worker is inside the probe before the block ends and destroys the model.
        // Without it the model might be gone before the build has begun.
        ASSERT_TRUE(gate->waitEntered());
    }
    // The order matters: the probe is let go, the pool finishes the build, and then events are
    // processed so that a wrongly queued delivery would run. Checking any earlier would pass
    // without proving anything.
    gate->release();
    editor_model::waitForMediaPool();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(delivered);
}

TEST(StartBuild, PreviewBuilderHandsOverTheComposition) {
    Timeline t;
    t.clip(t.video("a.mp4", 10), "A", 0, 5);
    editor_model::EditorModel model;
    fill(model, t);
    PreviewCompositionBuilder builder(model, t.services());
    bool delivered = false;
    editor_model::CompositionHandle handle;
    builder.build([&](editor_model::CompositionHandle h) {
        delivered = true;
        handle = std::move(h);
    });
    ASSERT_TRUE(waitFor([&] { return delivered; }));
    // The handle is of a general type, and the cast finds the builder's own type in it. It gives
    // null for an empty handle too.
    auto* ours = dynamic_cast<const BuiltComposition*>(handle.get());
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->composition->tracks.size(), 1u);

    // Without clips the callback still comes, with a null handle, so a caller waiting for an
    // answer is not left hanging.
    model.setClips({});
    delivered = false;
    builder.build([&](editor_model::CompositionHandle h) {
        delivered = true;
        handle = std::move(h);
    });
    ASSERT_TRUE(waitFor([&] { return delivered; }));
    EXPECT_EQ(handle, nullptr);
}

class RealFiles : public ::testing::Test {
protected:
    // Runs once for the whole suite, as writing the media is slow. The tests share these files, so
    // a test that changes one affects those that run after it.
    static void SetUpTestSuite() {
        dir = new fx::TempDir();
        fx::Video video;
        video.seconds = 14;
        video.sound = fx::Tone{};
        ASSERT_EQ(fx::write_video(dir->file("film.mp4"), video), "");
        fx::Sound sound;
        sound.file = fx::SoundFile::Adts;
        sound.seconds = 3;
        ASSERT_EQ(fx::write_sound(dir->file("voice.aac"), sound), "");
        // Opening a pipe for reading blocks until someone writes to it, so a probe that tried
        // would hang.
        ASSERT_EQ(::mkfifo(dir->file("pipe.mp4").c_str(), 0600), 0);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static fx::TempDir* dir;
};
fx::TempDir* RealFiles::dir = nullptr;

TEST_F(RealFiles, ProbeReadsTracksAndLength) {
    MediaFileProbe probe;
    const ProbeInfo film = probe.probe(dir->file("film.mp4"));
    EXPECT_EQ(film.videoTracks, 1);
    EXPECT_EQ(film.audioTracks, 1);
    EXPECT_NEAR(film.duration, 14, 0.05);
    const ProbeInfo voice = probe.probe(dir->file("voice.aac"));
    EXPECT_EQ(voice.videoTracks, 0);
    EXPECT_EQ(voice.audioTracks, 1);
    // A pipe, a relative path and a missing file all give an empty ProbeInfo rather than an error.
    EXPECT_EQ(probe.probe(dir->file("pipe.mp4")), ProbeInfo{});
    EXPECT_EQ(probe.probe("relative/film.mp4"), ProbeInfo{});
    EXPECT_EQ(probe.probe(dir->file("missing.mp4")), ProbeInfo{});
}

TEST_F(RealFiles, ASecondBuildOpensNoFileUntilOneChanges) {
    auto probe = std::make_shared<MediaFileProbe>();
    ModelSnapshot snap;
    auto add = [&](const std::string& name, MediaKind kind) {
        editor_model::MediaItem item;
        item.id = QUuid::createUuid();
        item.url = QUrl::fromLocalFile(QString::fromStdString(dir->file(name)));
        item.kind = kind;
        snap.media.append(item);
        snap.clips.append(TimelineClip::placed(item, 0, 0, 2, std::nullopt));
    };
    add("film.mp4", MediaKind::video);
    add("voice.aac", MediaKind::audio);
    add("pipe.mp4", MediaKind::video);
    const BuildServices services{probe, nullptr, nullptr};
    auto first = buildComposition(snap, {}, services);
    ASSERT_TRUE(first.has_value());
    const int opened = probe->opens();
    EXPECT_EQ(opened, 2);  // the pipe is never opened
    auto second = buildComposition(snap, {}, services);
    // The second build gets its answers from the shared probe's memory, so the count stays at 2.
    EXPECT_EQ(probe->opens(), opened);
    EXPECT_TRUE(sameStructure(*(*first)->composition, *(*second)->composition));

    // Changes the file's times but not its content, which is enough to make the remembered answer
    // stale. Just voice.aac is opened again, so the count goes from 2 to 3.
    struct timeval later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimes(dir->file("voice.aac").c_str(), later), 0);
    auto third = buildComposition(snap, {}, services);
    EXPECT_EQ(probe->opens(), opened + 1);
}

}  // namespace
}  // namespace kestrova::render::testing

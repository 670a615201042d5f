/*
 * Checks how a project's poster is made from a media file and how the pipeline loads posters for
 * the cards. The first tests call posterGrabTime and posterFor directly on files written once. The
 * pipeline tests swap in their own lookup from project path to media file, then wait for the media
 * pool and the event loop before they check results, since the lookup runs on pool threads. The
 * last ones drive a whole browser window, scroll it, destroy it while posters load and save
 * pictures of it.
 */
#include "support/browser_window.hpp"

#include "editor_media/media_pool.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "media_fixtures.hpp"
#include "shell/browser/poster_image.hpp"
#include "temp_dir.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <sys/stat.h>

namespace kestrova::shell::browser {
namespace {

using namespace test;
namespace fx = mediakit::fixtures;

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Compares each channel with a margin, because scaling and video or image compression can shift a
// colour. Against a green of 200, values from 161 to 239 pass.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

QColor centre(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

// Media files written once for every test here.
class Media {
public:
    // Made on first use inside a test, so the test application already runs and a failed write is
    // reported by the test that asked first.
    static Media& get() {
        static Media m;
        return m;
    }
    fx::TempDir dir;
    std::string cached, bigPng, shortVideo, longVideo, text, fifo, missing, sound;

private:
    Media() {
        cached = dir.file("cached.mp4");
        fx::write_bytes(cached, "not decoded: the cache answers first");
        // The file holds no video, so a poster for it can only come from the cache. Red first and
        // blue second show which thumbnail was taken.
        timeline::ThumbCache::save(cached, {solid({160, 90}, Qt::red), solid({160, 90}, Qt::blue)});
        bigPng = dir.file("big.png");
        solid({6000, 4000}, QColor(0, 200, 0)).save(QString::fromStdString(bigPng));
        fx::Video video;
        // Ten frames a second makes the frame number ten times the grab time, which the tests use
        // to tell where a video was grabbed.
        video.fps = 10;
        video.seconds = 0.6;
        shortVideo = dir.file("short.mp4");
        EXPECT_EQ(fx::write_video(shortVideo, video), "");
        video.seconds = 10;
        longVideo = dir.file("long.mp4");
        EXPECT_EQ(fx::write_video(longVideo, video), "");
        text = dir.file("notes.txt");
        fx::write_bytes(text, "just words");
        // Opening a pipe for reading blocks until someone writes to it, so code that simply opened
        // this path would hang the test.
        fifo = dir.file("pipe.mp4");
        ::mkfifo(fifo.c_str(), 0600);
        // Never written: this path stands for media that no longer exists.
        missing = dir.file("gone.mov");
        fx::Sound s;
        sound = dir.file("voice.m4a");
        EXPECT_EQ(fx::write_sound(sound, s), "");
    }
};

// Half of 0.6 is 0.3, while half of 10 is cut to 0.5. Zero, negative and absent durations give the
// start, but a duration that is not a number gives the 0.5 limit.
TEST(PosterGrabTime, HalfTheDurationWithinHalfASecond) {
    EXPECT_DOUBLE_EQ(posterGrabTime(0.6), 0.3);
    EXPECT_DOUBLE_EQ(posterGrabTime(10), 0.5);
    EXPECT_DOUBLE_EQ(posterGrabTime(0), 0);
    EXPECT_DOUBLE_EQ(posterGrabTime(-3), 0);
    EXPECT_DOUBLE_EQ(posterGrabTime(std::nan("")), 0.5);
    EXPECT_DOUBLE_EQ(posterGrabTime(std::nullopt), 0);
}

TEST(PosterFor, PrefersTheFirstCachedThumbnail) {
    auto poster = posterFor(Media::get().cached);
    ASSERT_TRUE(poster.has_value());
    EXPECT_TRUE(near(centre(*poster), Qt::red));
}

TEST(PosterFor, LargeImageIsDecodedStraightToPosterSize) {
    auto poster = posterFor(Media::get().bigPng);
    ASSERT_TRUE(poster.has_value());
    // The source is 6000 by 4000, so both limits fail if its own size gets through.
    EXPECT_LE(poster->width(), 400);
    EXPECT_LE(poster->height(), 230);
    EXPECT_TRUE(near(centre(*poster), QColor(0, 200, 0)));
}

TEST(PosterFor, VideoIsGrabbedHalfwayButNoLaterThanHalfASecond) {
    auto shortPoster = posterFor(Media::get().shortVideo);
    ASSERT_TRUE(shortPoster.has_value());
    EXPECT_EQ(fx::frame_number(*shortPoster), 3);  // 0.3 s at 10 frames a second
    EXPECT_LE(shortPoster->width(), 400);
    EXPECT_LE(shortPoster->height(), 230);
    auto longPoster = posterFor(Media::get().longVideo);
    ASSERT_TRUE(longPoster.has_value());
    // Half of 10 seconds would be frame 50; the half-second limit gives 0.5 s, frame 5.
    EXPECT_EQ(fx::frame_number(*longPoster), 5);
}

TEST(PosterFor, NothingForTextFifoMissingOrSoundOnly) {
    // A text file, a pipe, a missing file, sound without a picture and a relative path must each
    // give no poster rather than an error or a wait.
    for (const std::string& path : {Media::get().text, Media::get().fifo, Media::get().missing, Media::get().sound,
                                    std::string("relative/clip.mp4")}) {
        EXPECT_FALSE(posterFor(path).has_value()) << path;
    }
}

// Puts shared state back after each test: the lookup, the media pool and the engine's scripted
// answers are used by every pipeline.
class PosterPipelineTest : public ::testing::Test {
protected:
    void TearDown() override {
        PosterPipeline::setLookupForTesting({});
        // Jobs still running are waited for first, then the events left for the main thread are
        // run, and only then are the scripted answers dropped.
        editor_model::waitForMediaPool();
        QCoreApplication::processEvents();
        fake::reset();
    }
};

TEST_F(PosterPipelineTest, AbsentEngineAnswerKeepsThePlaceholder) {
    fake::reset();  // the stand-in engine answers no media
    PosterPipeline pipeline;
    pipeline.load(QStringLiteral("/p/1"));
    // Finished means the load has ended, not that there is a poster. With no media the source
    // stays empty, and the engine has been asked exactly once.
    ASSERT_TRUE(waitFor([&] { return pipeline.finished(QStringLiteral("/p/1")); }));
    EXPECT_FALSE(pipeline.poster(QStringLiteral("/p/1")).has_value());
    EXPECT_EQ(pipeline.source(QStringLiteral("/p/1")), QString());
    EXPECT_EQ(operationsCalled(), std::vector<std::string>{"project_preview_media"});
}

TEST_F(PosterPipelineTest, EngineAnswerRunsOffTheMainThread) {
    fake::reset();
    answer("project_preview_media", std::optional<std::string>(Media::get().cached));
    // Atomic because the lookup writes it on a pool thread while the test reads it on the main
    // one.
    std::atomic<bool> offMain{false};
    PosterPipeline::setLookupForTesting([&](const std::string& path) {
        offMain = QThread::currentThread() != QCoreApplication::instance()->thread();
        return ve_ffi::project_preview_media(path);
    });
    PosterPipeline pipeline;
    pipeline.load(QStringLiteral("/p/1"));
    ASSERT_TRUE(waitFor([&] { return pipeline.finished(QStringLiteral("/p/1")); }));
    EXPECT_TRUE(offMain);
    ASSERT_TRUE(pipeline.poster(QStringLiteral("/p/1")).has_value());
    EXPECT_TRUE(near(centre(*pipeline.poster(QStringLiteral("/p/1"))), Qt::red));
}

TEST_F(PosterPipelineTest, ReleasedBeforeItStartsIsSkippedAndLoadsLater) {
    fake::reset();
    // Keep the pool busy so the next job waits.
    std::atomic<bool> hold{true};
    // One blocking job for each pool thread. With one fewer, a thread would be free to start the
    // load before it is released.
    for (int i = 0; i < editor_model::mediaPool().maxThreadCount(); ++i) {
        editor_model::startOnMediaPool([&] {
            while (hold) QThread::msleep(1);
        });
    }
    std::atomic<int> lookups{0};
    PosterPipeline::setLookupForTesting([&](const std::string&) {
        ++lookups;
        return std::optional<std::string>();
    });
    PosterPipeline pipeline;
    pipeline.load(QStringLiteral("/p/1"));
    // Released while its job is still queued, so the lookup must not run at all.
    pipeline.release(QStringLiteral("/p/1"));
    hold = false;
    // The blocking jobs read `hold` by reference, so they must end before this test does. The wait
    // also gives the released job its chance to run before the count is checked.
    editor_model::waitForMediaPool();
    EXPECT_EQ(lookups, 0);
    // A skipped load must not count as done: asking again for the same path runs the lookup once.
    pipeline.load(QStringLiteral("/p/1"));
    ASSERT_TRUE(waitFor([&] { return pipeline.finished(QStringLiteral("/p/1")); }));
    EXPECT_EQ(lookups, 1);
}

TEST_F(PosterPipelineTest, CardsShowPostersAndScrollingBackNeverLoadsAgain) {
    std::vector<ProjectRef> projects;
    for (int i = 0; i < 30; ++i) projects.push_back(project("Project " + std::to_string(i), "/p/" + std::to_string(i)));
    fake::reset();
    answer("list_projects", projects);
    // The lookup runs on pool threads, so the mutex guards the call counts against the checks made
    // here.
    std::mutex mutex;
    std::map<std::string, int> calls;
    std::atomic<bool> anyOnMain{false};
    // The return type is written out because one path returns a string and the other nothing.
    PosterPipeline::setLookupForTesting([&](const std::string& path) -> std::optional<std::string> {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) anyOnMain = true;
        std::lock_guard lock(mutex);
        ++calls[path];
        if (path == "/p/0") return Media::get().cached;
        return std::nullopt;
    });
    BrowserWindow w({1000, 700});
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return calls.contains("/p/0") && w.model().posters()->finished(QStringLiteral("/p/0"));
    }));
    w.settle();
    QImage shot = w.grab();
    auto* card = w.find("card:/p/0");
    ASSERT_NE(card, nullptr);
    // A point inside the poster, 60 below the card's top edge, turned into window coordinates to
    // match the grabbed picture.
    QPointF posterPoint = card->mapToScene(QPointF(card->width() / 2, 60));
    EXPECT_TRUE(near(shot.pixelColor(posterPoint.toPoint()), Qt::red)) << shot.pixelColor(posterPoint.toPoint()).name().toStdString();

    auto* grid = w.find("projectGrid");
    ASSERT_NE(grid, nullptr);
    // With a cache buffer the grid could keep cards alive outside the visible area, and the first
    // card would never go away.
    grid->setProperty("cacheBuffer", 0);
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    w.settle();
    // Carries out pending deleteLater calls, so a card merely waiting for deletion is not found
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    editor_model::waitForMediaPool();
    w.settle();
    // Scrolled out: its delegate is gone.
    auto* gone = w.find("card:/p/0");
    EXPECT_EQ(gone, nullptr);
    QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
    w.settle();
    editor_model::waitForMediaPool();
    w.settle();
    ASSERT_NE(w.find("card:/p/0"), nullptr);
    std::lock_guard lock(mutex);
    // Cards that came back into view must not have been looked up again. Projects whose card was
    // never made are not in the map.
    for (const auto& [path, n] : calls) EXPECT_EQ(n, 1) << path;
    EXPECT_FALSE(anyOnMain);
}

// Destroys the view while loads are queued or running, then checks that they end cleanly and that
// a new browser still works.
TEST_F(PosterPipelineTest, BrowserGoesAwayWhileTwentyPostersLoad) {
    std::vector<ProjectRef> projects;
    for (int i = 0; i < 20; ++i) projects.push_back(project("P" + std::to_string(i), "/p/" + std::to_string(i)));
    fake::reset();
    answer("list_projects", projects);
    std::atomic<int> lookups{0};
    PosterPipeline::setLookupForTesting([&](const std::string&) -> std::optional<std::string> {
        ++lookups;
        // A real video gives the jobs decoding work, which makes it likelier that some still run
        // when the view goes.
        return Media::get().longVideo;
    });
    {
        BrowserWindow w({1600, 1000});
        w.settle();
        w.destroyView();
    }
    editor_model::waitForMediaPool();
    QCoreApplication::processEvents();
    // At most one lookup for each project; fewer when loads were released before they started.
    // Checked before the second browser opens, because that one adds lookups of its own.
    EXPECT_LE(lookups, 20);
    // The loads that ended after their browser left wedge nothing: a browser
    // opened now gets its posters.
    BrowserWindow again({1600, 1000});
    ASSERT_TRUE(waitFor([&] {
        auto* posters = again.model().posters();
        return posters->finished(QStringLiteral("/p/0")) && posters->poster(QStringLiteral("/p/0")).has_value();
    }));
}

// Saves pictures of the browser for a person to look at; only the saving is checked, not the
// pixels. Three projects show a cached thumbnail, an image and a video frame, the other three the
// placeholder.
TEST_F(PosterPipelineTest, BrowserPictures) {
    std::vector<ProjectRef> projects = {
        project("Road Trip", "/p/1", 1'700'000'000), project("Wedding Cut", "/p/2", 1'690'000'000),
        project("Interview", "/p/3", 1'650'000'000), project("Launch Teaser", "/p/4", 0),
        project("Caf\xC3\xA9 Scenes", "/p/5", 1'600'000'000), project("Notes", "/p/6", 1'500'000'000)};
    fake::reset();
    answer("list_projects", projects);
    PosterPipeline::setLookupForTesting([](const std::string& path) -> std::optional<std::string> {
        if (path == "/p/1") return Media::get().cached;
        if (path == "/p/2") return Media::get().bigPng;
        if (path == "/p/3") return Media::get().longVideo;
        return std::nullopt;
    });
    BrowserWindow w({1600, 1000});
    // Waits for every project, including those without media, so no picture is taken while a
    // poster is loading.
    ASSERT_TRUE(waitFor([&] {
        for (const char* p : {"/p/1", "/p/2", "/p/3", "/p/4", "/p/5", "/p/6"}) {
            if (!w.model().posters()->finished(QString::fromLatin1(p))) return false;
        }
        return true;
    }));
    w.settle();
    const QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/shell");
    QDir().mkpath(dir);
    EXPECT_TRUE(w.grab().save(dir + "/browser.png"));
    // Opens the delete dialog through the model, without a click, and changes nothing on disk
    // because runPrimary is not called.
    w.model().showDelete(QStringLiteral("/p/1"), QStringLiteral("Road Trip"));
    w.settle();
    EXPECT_TRUE(w.grab().save(dir + "/browser-delete.png"));
}

}  // namespace
}  // namespace kestrova::shell::browser

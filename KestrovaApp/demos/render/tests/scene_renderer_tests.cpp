/*
 * Renders small HTML scenes to real MP4 clips and checks the outcome from outside: the returned
 * result or error, the progress pairs, the files left in the render folder, and the pixels and
 * times decoded from the clips. Most tests go through the fixture's render helper, which collects
 * result and progress into one value; the destruction test calls the renderer directly so that it
 * can drop it halfway. Hooks in the options (clock, onWait, beforeSnapshot, onFrame) let tests
 * steer time or count captures, and they refer to locals of the test, so those locals have to
 * outlive the renderer. Two short tests at the top cover the frame count and error texts without
 * rendering anything.
 */
#include "demos/render/demo_scene_renderer.hpp"
#include "demos/render/navigation_waiter.hpp"
#include "demos/render/scene_frame_count.hpp"
#include "render_harness.hpp"
#include "support/clip_reader.hpp"
#include "ve_test_http/fake_server.hpp"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;
using testing::clipFrames;
using testing::mock;

// At 12 frames a second, 2.54 s is 30.48 frames and gives 30, while 0.125 s is exactly 1.5 and
// goes up to 2. Zero, negative and NaN lengths still give one frame, so a clip is never asked to
// hold none.
TEST(SceneFrameCount, RoundsHalvesAwayFromZeroAndKeepsOneFrame) {
    struct Case {
        double seconds;
        std::int64_t frames;
    };
    // 0.02 s is 0.24 frames, which rounds to 0 and is lifted to 1 by the minimum; 1/24 s is half a
    // frame and reaches 1 by rounding.
    for (const Case& c : {Case{5, 60}, Case{2.54, 30}, Case{0.125, 2}, Case{0.02, 1}, Case{0, 1}, Case{-3, 1},
                          Case{1.0 / 24, 1}, Case{std::numeric_limits<double>::quiet_NaN(), 1}}) {
        EXPECT_EQ(sceneFrameCount(c.seconds), c.frames) << c.seconds;
    }
}

TEST(DemoRenderErrorText, EachKindShowsItsText) {
    EXPECT_EQ(DemoRenderError::writer("Could not append frame").text(), "Could not append frame");
    EXPECT_EQ(DemoRenderError::snapshot().text(), "Could not capture the generated scene");
    EXPECT_EQ(DemoRenderError::pageLoad("net::ERR_FAILED").text(), "net::ERR_FAILED");
    EXPECT_EQ(DemoRenderError::files("Permission denied").text(), "Permission denied");
}

// Adds nothing to its base and only gives these tests their suite name; data_ and the other shared
// state are inherited.
class SceneRenderer : public testing::RenderTest {};

TEST_F(SceneRenderer, ScenesBecomeClipsNamedByIdInOneNewPrivateFolder) {
    DemoSceneRenderer renderer;
    const auto page = testing::solidPage("#204080");
    auto run = render(renderer, {mock(12, page), mock(3, page), mock(7, page)});
    ASSERT_TRUE(run.result.has_value());
    ASSERT_TRUE(run.result->has_value()) << run.result->error().text().toStdString();
    // A pair is the number of finished scenes and the total, reported as a scene starts.
    // Completion is told by the result alone, so no {3, 3} is expected.
    EXPECT_EQ(run.progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));

    const QStringList folders = renderFolders();
    // Asserted and not just expected, because the next lines index folders[0].
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(folders[0])
                    .hasMatch())
        << folders[0].toStdString();
    const QString folder = mediaRoot().filePath(folders[0]);
    struct stat info {};
    ASSERT_EQ(::stat(folder.toUtf8().constData(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: full access for the
    // owner, none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Sorting is by name as text, so 12 comes before 3 because '1' sorts before '3'.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{"scene-12.mp4", "scene-3.mp4", "scene-7.mp4"}));

    const auto& scenes = run.result->value();
    ASSERT_EQ(scenes.size(), 3u);
    // Results have to come back in the order of the request, matched by position here, with the id
    // also deciding the file name.
    const std::uint32_t ids[] = {12, 3, 7};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scenes[i].sceneID, ids[i]);
        EXPECT_EQ(scenes[i].duration, 1.0);
        EXPECT_EQ(scenes[i].url, QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("scene-%1.mp4").arg(ids[i]))));
        testing::ClipFacts facts;
        ASSERT_TRUE(testing::readClip(scenes[i].url.toLocalFile().toStdString(), facts));
        EXPECT_EQ(facts.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(facts.width, 1280);
        EXPECT_EQ(facts.height, 720);
        EXPECT_EQ(facts.frameRate.num, 12);
        EXPECT_EQ(facts.frameRate.den, 1);
        // One second at 12 frames a second, so 12 pictures.
        EXPECT_EQ(facts.presentationTimes.size(), 12u);
    }
}

// An empty list is a success with an empty value, not an error. The folder is still made, and a
// second call on the same renderer gets another one instead of reusing the first.
TEST_F(SceneRenderer, AnEmptyListAnswersWithoutProgressAndEachCallMakesAFolder) {
    DemoSceneRenderer renderer;
    auto first = render(renderer, {});
    ASSERT_TRUE(first.result.has_value());
    ASSERT_TRUE(first.result->has_value());
    EXPECT_TRUE(first.result->value().empty());
    EXPECT_TRUE(first.progress.empty());
    ASSERT_EQ(renderFolders().size(), 1);
    EXPECT_TRUE(QDir(mediaRoot().filePath(renderFolders()[0])).isEmpty());
    render(renderer, {});
    EXPECT_EQ(renderFolders().size(), 2);
}

TEST_F(SceneRenderer, AFolderThatCannotBeMadeIsReported) {
    // A plain file occupies the path, so no directory can be created at or below it and the render
    // has to fail before any scene starts, which is why progress stays empty.
    QFile blocker(data_.path() + "/kestrova");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the data folder belongs
    blocker.close();
    DemoSceneRenderer renderer;
    auto run = render(renderer, {mock(1, testing::solidPage("#000"))});
    ASSERT_TRUE(run.result.has_value());
    ASSERT_FALSE(run.result->has_value());
    EXPECT_EQ(run.result->error().kind, DemoRenderError::Kind::files);
    // The wording comes from the failure itself, so only its presence is checked.
    EXPECT_FALSE(run.result->error().text().isEmpty());
    EXPECT_TRUE(run.progress.empty());
}

// Three pages try to navigate elsewhere, over https, http and a file address; the fourth stays but
// asks for a picture and a fetch. The renders must succeed with the red document still showing and
// the server untouched.
TEST_F(SceneRenderer, AScriptCannotTakeTheSceneAwayFromItsDocument) {
    ve_test_http::FakeServer server;  // nothing may reach it
    const QString base = QString::fromStdString(server.base_url());
    const QString https = QStringLiteral("https://127.0.0.1:%1/").arg(server.port());
    DemoSceneRenderer renderer;
    // The fourth page swallows the rejection of its fetch, so the refused request does not surface
    // as a script error.
    std::vector<ve_ffi::FfiDemoMock> mocks{
        mock(1, testing::leavingPage("#FF0000", https)),
        mock(2, testing::leavingPage("#FF0000", base + "/away")),
        mock(3, testing::leavingPage("#FF0000", "file:///etc/hostname")),
        mock(4, QByteArray("<!doctype html><html><body style='margin:0;height:720px;background:#FF0000'>"
                           "<img src='") + base.toUtf8() + "/pixel.png'><script>fetch('" + base.toUtf8() +
                    "/data').catch(function(){});</script></body></html>"),
    };
    auto run = render(renderer, mocks);
    ASSERT_TRUE(run.result.has_value());
    ASSERT_TRUE(run.result->has_value()) << run.result->error().text().toStdString();
    for (const auto& scene : run.result->value()) {
        // The default length is one second, so indices 0 to 11 cover the whole clip and a page
        // replaced partway through would show up.
        const auto frames = clipFrames(scene.url.toLocalFile(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        ASSERT_EQ(frames.size(), 12u) << scene.sceneID;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_FALSE(frames[i].isNull()) << scene.sceneID << " frame " << i;
            // The centre of a 1280x720 picture. The bounds are loose because video encoding shifts
            // colours slightly, yet a white or black page fails them.
            const QColor c = frames[i].pixelColor(640, 360);
            EXPECT_GT(c.red(), 200) << scene.sceneID << " frame " << i;
            EXPECT_LT(c.green(), 50) << scene.sceneID << " frame " << i;
        }
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SceneRenderer, BadMocksFailWithTheirOwnText) {
    struct Case {
        ve_ffi::FfiDemoMock mock;
        const char* text;
    };
    const auto page = testing::solidPage("#000");
    // The values sit on different edges: NaN makes ordinary range comparisons false, so it needs a
    // case of its own; 3600.5 is just over an hour; 721 is odd; 4098 is even, so it is refused for
    // being too wide and not for parity.
    for (const Case& c : {Case{mock(1, page, std::numeric_limits<double>::quiet_NaN()), "Invalid scene duration"},
                          Case{mock(1, page, std::numeric_limits<double>::infinity()), "Invalid scene duration"},
                          Case{mock(1, page, 3600.5), "Invalid scene duration"},
                          Case{mock(1, page, 1, 0, 720), "Invalid scene size"},
                          Case{mock(1, page, 1, 1280, 721), "Invalid scene size"},
                          Case{mock(1, page, 1, 4098, 720), "Invalid scene size"}}) {
        DemoSceneRenderer renderer;
        auto run = render(renderer, {c.mock});
        ASSERT_TRUE(run.result.has_value());
        ASSERT_FALSE(run.result->has_value()) << c.text;
        // Compares the whole error, so the kind has to be writer as well as the text matching.
        EXPECT_EQ(run.result->error(), DemoRenderError::writer(c.text));
    }
}

// The page has to stay stuck beyond the one-second limit, otherwise the load would finish and the
// render succeed.
TEST_F(SceneRenderer, ADocumentStillLoadingAtTheLimitFails) {
    DemoSceneRendererOptions options;
    options.loadTimeout = 1s;
    DemoSceneRenderer renderer(options);
    auto run = render(renderer, {mock(5, testing::stuckPage(3000))});
    ASSERT_TRUE(run.result.has_value());
    ASSERT_FALSE(run.result->has_value());
    EXPECT_EQ(run.result->error(), DemoRenderError::writer("Scene page did not finish loading"));
    const QDir folder(mediaRoot().filePath(renderFolders()[0]));
    // Hidden and System widen the listing beyond ordinary files, so a leftover dot file would be
    // caught too.
    EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty()) << "no document file stays";
}

TEST_F(SceneRenderer, AFailureMidListKeepsOnlyTheFinishedClips) {
    // Long enough for an ordinary page on a busy machine, short against the stuck one.
    DemoSceneRendererOptions options;
    options.loadTimeout = 5s;
    DemoSceneRenderer renderer(options);
    const auto page = testing::solidPage("#00FF00");
    auto run = render(renderer, {mock(5, page), mock(6, testing::stuckPage(12000)), mock(7, page)});
    ASSERT_TRUE(run.result.has_value());
    ASSERT_FALSE(run.result->has_value());
    EXPECT_EQ(run.result->error(), DemoRenderError::writer("Scene page did not finish loading"));
    // Scene 6 was started, hence {1, 3}, but the first failure ends the list: scene 7 never starts
    // and {2, 3} never appears.
    EXPECT_EQ(run.progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
    ASSERT_EQ(renderFolders().size(), 1);
    const QDir folder(mediaRoot().filePath(renderFolders()[0]));
    // The failed render returns no scene list, yet the clip finished before the failure stays on
    // disk.
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"scene-5.mp4"});
}

// A frame lasts about 83 ms and a capture is made to cost 100 ms, so the recorder falls further
// behind with each picture: 24 captures take 2.4 s for a 2 s clip. It must neither skip frames to
// catch up nor stamp them with the late time.
TEST_F(SceneRenderer, SlowCapturesStillGiveEveryFrameAtItsOwnTime) {
    ve_core::ManualSteadyClock clock(std::chrono::steady_clock::time_point(10s));
    DemoSceneRendererOptions options;
    options.clock = &clock;
    // Waiting moves the manual clock by the requested span instead of sleeping; without this the
    // clock would stand still while the recorder waits for it.
    options.onWait = [&](std::chrono::nanoseconds span) { clock.advance(span); };
    options.beforeSnapshot = [&] { clock.advance(100ms); };
    std::vector<std::int64_t> captured;
    options.onFrame = [&](std::int64_t i, std::chrono::nanoseconds) { captured.push_back(i); };
    DemoSceneRenderer renderer(options);
    auto run = render(renderer, {mock(1, testing::solidPage("#808080"), 2.0)});
    ASSERT_TRUE(run.result.has_value());
    ASSERT_TRUE(run.result->has_value()) << run.result->error().text().toStdString();
    ASSERT_EQ(captured.size(), 24u);
    for (std::size_t i = 0; i < captured.size(); ++i) EXPECT_EQ(captured[i], static_cast<std::int64_t>(i));
    testing::ClipFacts facts;
    ASSERT_TRUE(testing::readClip(run.result->value()[0].url.toLocalFile().toStdString(), facts));
    ASSERT_EQ(facts.presentationTimes.size(), 24u);
    // Times follow the index, not the capture: frame 6 belongs at 0.5 s even though six captures
    // alone took 0.6 s.
    for (std::size_t i = 0; i < 24; ++i) EXPECT_NEAR(facts.presentationTimes[i], i / 12.0, 1e-6) << i;
}

TEST_F(SceneRenderer, ALivePageIsRecordedAsItMoves) {
    // Grey rises from black to white over eight seconds of the page's own clock, from its
    // load, so the two recorded seconds show it moving however late recording starts.
    const QByteArray ramp = R"(<!doctype html><html><body style="margin:0;height:720px;background:#000"><script>
var t0 = null;
function step(now) {
  if (t0 === null) t0 = now;
  var g = Math.min(255, Math.round((now - t0) / 8000 * 255));
  document.body.style.background = 'rgb(' + g + ',' + g + ',' + g + ')';
  requestAnimationFrame(step);
}
window.addEventListener('load', function () { requestAnimationFrame(step); });
</script></body></html>)";
    DemoSceneRenderer renderer;
    auto run = render(renderer, {mock(1, ramp, 2.0)});
    ASSERT_TRUE(run.result.has_value());
    ASSERT_TRUE(run.result->has_value()) << run.result->error().text().toStdString();
    std::vector<int> indices(24);
    for (int i = 0; i < 24; ++i) indices[i] = i;
    const auto frames = clipFrames(run.result->value()[0].url.toLocalFile(), indices);
    ASSERT_EQ(frames.size(), 24u);
    // The starting values are outside what the first frame can contradict: with previous at -1 the
    // first check is against -4 and passes for any grey.
    int lowest = 255, highest = 0, previous = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_FALSE(frames[i].isNull()) << i;
        const int grey = qGray(frames[i].pixel(640, 360));
        // The encoder may move a flat colour by a level or two.
        EXPECT_GE(grey, previous - 3) << "frame " << i;
        // Keeps the highest grey so far, not the last one, so the tolerance of 3 cannot add up
        // over many small drops into an unnoticed fall.
        previous = std::max(previous, grey);
        lowest = std::min(lowest, grey);
        highest = std::max(highest, grey);
    }
    // Two seconds of an eight-second ramp: about 64 levels.
    EXPECT_GE(highest - lowest, 40);
}

// The predicate turns false once the third frame is counted. Five seconds would need 60 frames, so
// an exact count of 3 shows that it is consulted before another frame is captured.
TEST_F(SceneRenderer, ARenderNoLongerWantedStopsAndLeavesNoClip) {
    int frames = 0;
    DemoSceneRendererOptions options;
    options.onFrame = [&](std::int64_t, std::chrono::nanoseconds) { ++frames; };
    DemoSceneRenderer counting(options);
    auto run = render(counting, {mock(1, testing::solidPage("#123456"), 5.0)}, [&] { return frames < 3; });
    ASSERT_TRUE(run.result.has_value());
    ASSERT_FALSE(run.result->has_value());
    EXPECT_EQ(run.result->error().kind, DemoRenderError::Kind::cancelled);
    EXPECT_EQ(frames, 3);
    const QDir folder(mediaRoot().filePath(renderFolders()[0]));
    EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

TEST_F(SceneRenderer, ADestroyedRendererAnswersNothingAndLeavesNoClip) {
    bool answered = false;
    int frames = 0;
    DemoSceneRendererOptions options;
    options.onFrame = [&](std::int64_t, std::chrono::nanoseconds) { ++frames; };
    // Held by pointer so the renderer can be destroyed while its render is still running.
    auto renderer = std::make_unique<DemoSceneRenderer>(options);
    renderer->render({mock(1, testing::solidPage("#123456"), 5.0)}, {}, [&](SceneRendering::Result) { answered = true; });
    // Two of 60 frames prove that recording is under way, so the destruction falls in the middle
    // of a clip and not before or after it.
    ASSERT_TRUE(testing::waitUntil([&] { return frames >= 2; }, 60s));
    renderer.reset();
    // Keeps events running for a while after the destruction, so an answer already queued would
    // have the chance to arrive and set the flag.
    testing::pump(300ms);
    EXPECT_FALSE(answered);
    const QDir folder(mediaRoot().filePath(renderFolders()[0]));
    EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

// Produces a picture to look at; the checks only cover that the frames decode and the sheet is
// saved, not how it looks.
TEST_F(SceneRenderer, SampleFramesForAPerson) {
    const QByteArray sample = R"(<!doctype html><html><head><style>
html,body{margin:0;height:100%;background:linear-gradient(135deg,#0f172a,#1e3a8a);font-family:sans-serif}
.card{position:absolute;left:140px;top:220px;width:420px;height:260px;border-radius:24px;background:#f97316;
animation:slide 1s linear forwards}
h1{position:absolute;left:140px;top:80px;color:#fff;font-size:64px;margin:0}
@keyframes slide{from{transform:translateX(0)}to{transform:translateX(560px)}}
</style></head><body><h1>Kestrova scene</h1><div class="card"></div></body></html>)";
    DemoSceneRenderer renderer;
    auto run = render(renderer, {mock(1, sample, 1.0)});
    ASSERT_TRUE(run.result.has_value());
    ASSERT_TRUE(run.result->has_value());
    // Start, middle and end of a 12-frame clip, so the sliding card is seen in three positions.
    const auto frames = clipFrames(run.result->value()[0].url.toLocalFile(), {0, 6, 11});
    ASSERT_EQ(frames.size(), 3u);
    // The image starts uninitialised; the three 720-pixel rows drawn below cover its full height
    // of 2160, so no stray pixels remain.
    QImage sheet(1280, 3 * 720, QImage::Format_RGB32);
    QPainter painter(&sheet);
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(frames[i].isNull());
        painter.drawImage(QRect(0, i * 720, 1280, 720), frames[i]);
    }
    // Painting has to finish before the sheet is read for scaling.
    painter.end();
    const QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + "/demos";
    // Saving an image does not create missing folders.
    QDir().mkpath(dir);
    EXPECT_TRUE(sheet.scaled(640, 1080).save(dir + "/scene-frames.png"));
}

}  // namespace
}  // namespace kestrova::demos

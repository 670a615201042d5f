/*
 * Checks the slow zoom over a still picture at three levels: the rectangle maths alone, single
 * frames drawn into an image, and whole clips written to disk and read back. The clip tests go
 * through render(), which turns the renderer's callback into a return value by running the event
 * loop until the answer comes. Their source pictures are four flat bands, so in a drawn frame a
 * pixel's colour tells which part of the source landed there.
 */
#include "demos/web/ken_burns_rect.hpp"
#include "demos/web/motion_renderer.hpp"
#include "support/clip_facts.hpp"
#include "support/event_wait.hpp"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::demos {
namespace {

TEST(KenBurnsRect, Placements) {
    struct Case {
        double w, h, t, z;
        bool fill;
        QRectF rect;
    };
    // To fill 1280x720, a 2560x1600 picture is scaled by 0.5 to 1280x800. At t 1 the zoom of 1.1
    // makes it 1408x880: the 128 spare columns are split evenly, giving x -64, while 24 of the 160
    // spare rows lie above the frame, giving y -24. Without fill, 640x480 is scaled by 1.5 to
    // 960x720 and centred at x 160.
    const Case cases[] = {
        {2560, 1600, 0, 1.1, true, QRectF(0, 0, 1280, 800)},
        {2560, 1600, 1, 1.1, true, QRectF(-64, -24, 1408, 880)},
        {640, 480, 0, 1.1, false, QRectF(160, 0, 960, 720)},
        {1280, 800, 0, 1.06, true, QRectF(0, 0, 1280, 800)},
        {1280, 720, 0.5, 1.0, true, QRectF(0, 0, 1280, 720)},
        {1280, 720, 1, 1.06, true, QRectF(-38.4, -6.48, 1356.8, 763.2)},
    };
    for (const Case& c : cases) {
        const QRectF r = kenBurnsRect(1280, 720, c.w, c.h, c.t, c.z, c.fill);
        EXPECT_NEAR(r.x(), c.rect.x(), 1e-6) << c.w << "x" << c.h << " t " << c.t;
        EXPECT_NEAR(r.y(), c.rect.y(), 1e-6) << c.w << "x" << c.h << " t " << c.t;
        EXPECT_NEAR(r.width(), c.rect.width(), 1e-6);
        EXPECT_NEAR(r.height(), c.rect.height(), 1e-6);
        // A filling picture must reach past both the top and the bottom edge, or a bare strip
        // would show; the tiny allowance is for rounding.
        if (c.fill) {
            EXPECT_LE(r.top(), 1e-9);
            EXPECT_GE(r.bottom(), 720 - 1e-9);
        }
    }
}

TEST(KenBurnsRect, FrameCounts) {
    EXPECT_EQ(MotionRenderer::frameCount(3.0), 90);
    EXPECT_EQ(MotionRenderer::frameCount(5.0), 150);
    // At 30 frames a second this is 0.3 of a frame, yet a clip has at least one; zero and NaN
    // seconds give one as well.
    EXPECT_EQ(MotionRenderer::frameCount(0.01), 1);
    EXPECT_EQ(MotionRenderer::frameCount(0), 1);
    EXPECT_EQ(MotionRenderer::frameCount(std::nan("")), 1);
}

QImage bands(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    // A new QImage holds undefined pixels, so the bands must cover all of it. They do when the
    // height divides by 4, as 1600, 800, 480 and 64 do.
    for (int i = 0; i < 4; ++i) p.fillRect(0, i * size.height() / 4, size.width(), size.height() / 4, colours[i]);
    return image;
}

WebDemoResult<void> render(MotionRenderer& renderer, const QImage& picture, double seconds, const QString& path) {
    std::optional<WebDemoResult<void>> result;
    renderer.renderKenBurns(picture, seconds, QSize(1280, 720), 1.1, true, path,
                            [&](WebDemoResult<void> r) { result = std::move(r); });
    // A render with no answer after 120 seconds comes back as a writer error, so the caller's
    // assertion fails instead of the test hanging.
    if (!testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(120))) {
        return ve_core::unexpected(WebDemoError::writer(QStringLiteral("test gave up")));
    }
    return *result;
}

TEST(MotionRenderer, ClipsHaveTheirFrameCounts) {
    QTemporaryDir folder;
    MotionRenderer renderer;
    struct Case {
        double seconds;
        int frames;
    };
    for (const Case c : {Case{3.0, 90}, Case{5.0, 150}, Case{0.01, 1}}) {
        const QString path = folder.filePath(QStringLiteral("clip-%1.mp4").arg(c.frames));
        auto done = render(renderer, bands(QSize(1280, 800)), c.seconds, path);
        ASSERT_TRUE(done.has_value()) << done.error().text().toStdString();
        testing::ClipFacts facts;
        ASSERT_TRUE(testing::readClip(QFile::encodeName(path).toStdString(), facts));
        EXPECT_EQ(facts.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(facts.width, 1280);
        EXPECT_EQ(facts.height, 720);
        EXPECT_NEAR(facts.fps, 30.0, 0.01);
        EXPECT_EQ(facts.frames, c.frames);
    }
}

TEST(MotionRenderer, AnExistingFileIsReplacedAndABadPictureLeavesNone) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    {
        // The inner scope closes the file, so the old bytes are written out before the renderer is
        // given the same path.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a clip");
    }
    MotionRenderer renderer;
    // 0.2 seconds at 30 frames a second makes the 6 frames expected below.
    ASSERT_TRUE(render(renderer, bands(QSize(640, 480)), 0.2, path).has_value());
    testing::ClipFacts facts;
    ASSERT_TRUE(testing::readClip(QFile::encodeName(path).toStdString(), facts));
    EXPECT_EQ(facts.frames, 6);

    // A null picture is reported as a snapshot error, not a writer one, and must not leave an
    // empty file behind.
    auto bad = render(renderer, QImage(), 1.0, folder.filePath(QStringLiteral("none.mp4")));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, WebDemoErrorKind::snapshot);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("none.mp4"))));

    // The folder "missing" is never created, so here the picture is good and opening the output is
    // what fails.
    auto nowhere = render(renderer, bands(QSize(64, 64)), 1.0, folder.filePath(QStringLiteral("missing/x.mp4")));
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().kind, WebDemoErrorKind::writer);
}

TEST(MotionRenderer, FirstAndLastFramesMoveTheBands) {
    const QImage picture = bands(QSize(2560, 1600));
    QImage first(1280, 720, QImage::Format_RGB32), last(1280, 720, QImage::Format_RGB32);
    // Progress is passed in directly, 0 for the start and 1 for the end, so no encoder or event
    // loop takes part.
    MotionRenderer::drawFrame(first, picture, 0, 1.1, true);
    MotionRenderer::drawFrame(last, picture, 1, 1.1, true);
    // Scale 0.5: each band is 200 rows, the top one starting at row 0.
    EXPECT_EQ(first.pixel(640, 100), qRgb(255, 0, 0));
    EXPECT_EQ(first.pixel(640, 300), qRgb(0, 255, 0));
    EXPECT_EQ(first.pixel(640, 500), qRgb(0, 0, 255));
    EXPECT_EQ(first.pixel(640, 700), qRgb(255, 255, 0));
    // Scale 0.55 risen by 24 rows: bands of 220 rows from row -24.
    EXPECT_EQ(last.pixel(640, 190), qRgb(255, 0, 0));
    // The red band ends at row 196 (-24 + 220), so row 190 is still red and row 200 already green;
    // the next edge is at 416, just above row 420.
    EXPECT_EQ(last.pixel(640, 200), qRgb(0, 255, 0));
    EXPECT_EQ(last.pixel(640, 420), qRgb(0, 0, 255));
    testing::saveArtifact(first, QStringLiteral("web-beat-first.png"));
    testing::saveArtifact(last, QStringLiteral("web-beat-last.png"));
}

}  // namespace
}  // namespace kestrova::demos

// The filmstrip frame store: keys, what a request generates, the byte budget and
// its evictions, files without video, and which frame a tile shows.
#include "editor_media/media_pool.hpp"
#include "media_fixtures.hpp"
#include "temp_dir.hpp"
#include "timeline/filmstrip_item.hpp"
#include "timeline/filmstrip_tiles.hpp"
#include "timeline/frame_cache.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace kestrova::timeline {
namespace {

namespace fx = mediakit::fixtures;

// Runs the pool dry and delivers what it posted, until nothing more arrives.
void drain(FrameCache& cache) {
    // Delivered results may start further work, so one wait is not enough. The 200 rounds are a
    // limit that lets a cache that never rests end in a failed check and not in a hang.
    for (int round = 0; round < 200; ++round) {
        editor_model::waitForMediaPool();
        // Taken before events run, so a result delivered in this round shows as a changed version
        // and calls for another round.
        const int before = cache.version();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        editor_model::waitForMediaPool();
        QCoreApplication::processEvents();
        // Both conditions are needed: an idle pool may still have had results to deliver, and an
        // unchanged version may only mean that a thread is still decoding.
        if (cache.version() == before && editor_model::mediaPool().activeThreadCount() == 0) return;
    }
}

// The two files are costly to write, so they are made once for the suite. Each test has its own
// FrameCache, so no frames pass from one to the next.
class FrameCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new fx::TempDir();
        fx::Video clipFile;
        // 40 s at 5 frames a second. A frame's number divided by 5 is therefore its time, which
        // the tests use to see what was decoded.
        clipFile.seconds = 40;
        clipFile.fps = 5;
        movie = QString::fromStdString(dir->file("forty.mp4"));
        ASSERT_EQ(fx::write_video(movie.toStdString(), clipFile), "");
        fx::Sound sound;
        sound.seconds = 2;
        // A file with sound and no picture, for the request that must yield no frames.
        song = QString::fromStdString(dir->file("song.m4a"));
        ASSERT_EQ(fx::write_sound(song.toStdString(), sound), "");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // Owns the folder that movie and song lie in, so both paths are good only until
    // TearDownTestSuite deletes it.
    static inline fx::TempDir* dir = nullptr;
    static inline QString movie;
    static inline QString song;
};

TEST_F(FrameCacheTest, ARequestMakesItsFramesUnderHalfSecondKeys) {
    FrameCache cache;
    cache.ensureAll(movie, 2.0, 4, 40);
    // Noted when the request is made, before drain() has let a single frame arrive.
    EXPECT_TRUE(cache.generated().contains(movie + "|40|2|4"));
    drain(cache);
    // The span from 2 s to 6 s gives one frame per second, at 2, 3, 4 and 5 s. Keys count half
    // seconds, so these are 4, 6, 8 and 10, and the end of the span is left out.
    for (int index : {4, 6, 8, 10}) {
        EXPECT_TRUE(cache.contains(movie + "|" + QString::number(index) + "|40")) << index;
    }
    EXPECT_EQ(cache.frameCount(), 4);
    const QImage* frame = cache.image(FrameCache::key(movie, 3, 40));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->height(), 80) << "twice the row height";
    EXPECT_NEAR(fx::frame_number(*frame) / 5.0, 3, 1.01) << "within the second of tolerance";
    EXPECT_GE(cache.version(), 2) << "one bump per pass";

    // Repeats, tiny spans and files without video start nothing.
    const int frames = cache.frameCount();
    // 2.4 and 4.9 count as 2 and 4, the request already made, so the cache does not start again.
    cache.ensureAll(movie, 2.4, 4.9, 40);
    cache.ensureAll(movie, 0, 0.01, 40);
    cache.ensureAll(song, 0, 2, 40);
    cache.ensureAll(QString::fromStdString(dir->file("missing.mp4")), 0, 2, 40);
    drain(cache);
    EXPECT_EQ(cache.frameCount(), frames);
    // The tiny span must not be noted either, not even as a request of length 0.
    EXPECT_FALSE(cache.generated().contains(movie + "|40|0|0"));
}

TEST_F(FrameCacheTest, AStillShowsItsPictureAtEveryTimeOfItsClip) {
    QImage card(300, 200, QImage::Format_RGB32);
    card.fill(QColor(250, 140, 30));
    const QString path = QString::fromStdString(dir->file("card.png"));
    ASSERT_TRUE(card.save(path));
    FrameCache cache;
    cache.ensureAll(path, 0, 6, 40);
    drain(cache);
    // A still has no frames over time, but its keys do, so it has to be found at the start, the
    // middle and the last second of the span.
    for (double t : {0.0, 2.0, 5.0}) {
        const QImage* frame = cache.image(FrameCache::key(path, t, 40));
        ASSERT_NE(frame, nullptr) << t;
        EXPECT_EQ(frame->height(), 80) << "twice the row height";
        // 300 x 200 scaled to a height of 80 is 120 wide.
        EXPECT_EQ(frame->width(), 120) << "the picture's shape";
        EXPECT_EQ(frame->pixelColor(60, 40), QColor(250, 140, 30));
    }
}

TEST_F(FrameCacheTest, TheBudgetHoldsAndEvictedSpansComeBack) {
    FrameCache cache;
    // One mebibyte. At row height 58 a frame is 116 high; if it is 16:9 with 4 bytes per pixel it
    // takes about 96 kB, so some ten fit, far fewer than the 34 asked for below.
    cache.setByteBudget(1 << 20);
    qint64 most = 0;
    // Records the highest use seen at each version change, so going over the budget for a while is
    // noticed even if the final size is within it.
    QObject::connect(&cache, &FrameCache::versionChanged, [&] { most = std::max(most, cache.bytes()); });
    cache.ensureAll(movie, 0, 3, 58);
    drain(cache);
    const QString early = FrameCache::key(movie, 0, 58);
    // Makes sure the frame was there, so that its absence later means it was evicted.
    ASSERT_TRUE(cache.contains(early));
    cache.ensureAll(movie, 5, 34, 58);
    drain(cache);
    EXPECT_LE(cache.bytes(), 1 << 20);
    EXPECT_LE(most, 1 << 20);
    EXPECT_FALSE(cache.contains(early)) << "the least recently drawn went first";
    // The note of the request must go with its frames. If it stayed, asking again would count as a
    // repeat and the strip would remain empty.
    EXPECT_FALSE(cache.generated().contains(movie + "|58|0|3"));
    // What a redraw of that filmstrip does: ask again.
    cache.ensureAll(movie, 0, 3, 58);
    drain(cache);
    EXPECT_TRUE(cache.contains(early));
    EXPECT_LE(cache.bytes(), 1 << 20);
}

TEST_F(FrameCacheTest, TilesShowTheNearestFrameEarlierFirst) {
    FrameCache cache;
    const QString path = QStringLiteral("/m/a.mp4");
    // The width serves as a label: it tells which stored frame was picked.
    auto frame = [](int width) {
        QImage image(width, 10, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    };
    // Tile at half second 10 (5 s).
    cache.store(path + "|9|40", frame(9), "r");
    cache.store(path + "|11|40", frame(11), "r");
    ASSERT_NE(FilmstripItem::tileFrame(cache, path, 5, 40), nullptr);
    // 9 and 11 are equally far from 10, so the earlier one wins.
    EXPECT_EQ(FilmstripItem::tileFrame(cache, path, 5, 40)->width(), 9);
    FrameCache other;
    other.store(path + "|11|40", frame(11), "r");
    other.store(path + "|8|40", frame(8), "r");
    // 11 is one step away and 8 is two, so the nearer frame wins although it is later.
    EXPECT_EQ(FilmstripItem::tileFrame(other, path, 5, 40)->width(), 11);
    // 20 s is index 40, and the nearest frame, at 5.5 s, is 14.5 s away.
    EXPECT_EQ(FilmstripItem::tileFrame(other, path, 20, 40), nullptr) << "nothing within 6 s";

    // Tiles are 16:9 until the frame at the source in arrives, then take its aspect.
    FilmstripParams p{path, 5, 10, false, 0, 1000, 0, 1000, 40};
    // Frames 9 and 11 are there but none at 10, the source in, so the width is still the assumed
    // one, about 71.1.
    EXPECT_NEAR(FilmstripItem::tileWidthFor(cache, p), 40 * 16.0 / 9.0, 1e-9);
    // 40 x 80 is half as wide as high, so a row of 40 would give tiles of 20, which are raised to
    // 24.
    cache.store(path + "|10|40", QImage(40, 80, QImage::Format_RGB32), "r");
    EXPECT_DOUBLE_EQ(FilmstripItem::tileWidthFor(cache, p), 24) << "never under 24 points";
    p.sourceIn = 100;
    EXPECT_NEAR(FilmstripItem::tileWidthFor(cache, p), 40 * 16.0 / 9.0, 1e-9);
}

TEST_F(FrameCacheTest, ATwiceSpeedClipShowsTwiceItsDurationOfSource) {
    FrameCache cache;
    // A 4 s clip at 2x from 10 s: 8 s of source, 400 points wide.
    FilmstripParams p{movie, 10, 8, false, 0, 400, 0, 400, 40};
    cache.ensureAll(p.path, p.sourceIn, p.span, 40);
    drain(cache);
    const double tile = FilmstripItem::tileWidthFor(cache, p);
    // Index of the last tile that begins inside the clip. With tiles of 71.1 points, 400 / 71.1 =
    // 5.6, rounded up to 6, gives index 5.
    const auto last = static_cast<long long>(std::ceil(400 / tile)) - 1;
    const double t = tileSourceTime(last, tile, p.sourceIn, p.span, p.clipWidth, false);
    // Each point stands for 8 / 400 = 0.02 s. Tile 5 begins at 355.6 points, so it lies past 10 +
    // 7.1 s. At normal speed the clip would end at 14 s.
    EXPECT_GT(t, 17);
    const QImage* frame = FilmstripItem::tileFrame(cache, movie, t, 40);
    ASSERT_NE(frame, nullptr);
    EXPECT_NEAR(fx::frame_number(*frame) / 5.0, t, 1.01);
    // Reversed, the first tile shows the end of what the clip plays.
    const double first = tileSourceTime(0, tile, p.sourceIn, p.span, p.clipWidth, true);
    EXPECT_GT(first, 17);

    QImage canvas(400, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Tiles 0 to last are last + 1, and the one at the far end of the visible part is counted too:
    // with last = 5 that makes 7.
    EXPECT_EQ(FilmstripItem::paintStrip(painter, cache, p), last + 2) << "the tiles meeting the visible part, both ends included";
    // The clip ends at 400, so a visible part from 401 on misses it by one point.
    p.visMinX = 401;
    p.visMaxX = 900;
    EXPECT_EQ(FilmstripItem::paintStrip(painter, cache, p), 0) << "a clip out of view draws nothing";
}

}  // namespace
}  // namespace kestrova::timeline

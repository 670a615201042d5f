/*
 * Checks how still pictures are decoded, fitted to a size, cached and drawn as a clip's frame.
 * Each test writes its own files to a temporary folder and starts with a fresh StillCache, so
 * decodes() and bytesHeld() count that test alone. picture() serves where the result is needed at
 * once, while tryPicture() returns what is already held and leaves a decode to the media pool.
 * Counters are read only after such background work has been waited for, through waitFor or
 * waitForMediaPool.
 */
#include "support/derived_fixtures.hpp"

#include "render/derived/session_derived_media.hpp"
#include "render/derived/still_source.hpp"

#include "editor_media/media_pool.hpp"
#include "render_fixture.hpp"
#include "ve_core/log.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <filesystem>

namespace kestrova::render::testing {
namespace {

namespace fx = mediakit::fixtures;

const QSize hd(1920, 1080);

// Qt picks the format from the extension in `name`. A name used twice overwrites the earlier file,
// which the rewrite step of the cache test relies on.
std::string savePicture(const fx::TempDir& dir, const std::string& name, const QImage& image) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
    return path;
}

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A JPEG whose orientation tag says: turn a quarter clockwise to show it.
std::string turnedJpeg(const fx::TempDir& dir) {
    // Red is stored on the left and blue on the right. A quarter turn clockwise moves the left
    // edge to the top, so 400x200 is shown as 200x400 with red above blue.
    QImage stored(400, 200, QImage::Format_RGB32);
    QPainter p(&stored);
    p.fillRect(0, 0, 200, 200, Qt::red);
    p.fillRect(200, 0, 200, 200, Qt::blue);
    p.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    stored.save(&buffer, "JPG", 95);
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                                  1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // Offset 2 is just past the JPEG start marker; inserting there leaves the encoded picture data
    // unchanged.
    jpeg.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
    const std::string path = dir.file("turned.jpg");
    EXPECT_TRUE(fx::write_bytes(path, jpeg.toStdString()));
    return path;
}

TEST(StillCacheTest, PicturesAreUprightFittedAndNeverEnlarged) {
    fx::TempDir dir;
    StillCache cache;
    const auto turned = cache.picture(turnedJpeg(dir), hd);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->image().size(), QSize(200, 400));
    // The size alone would also fit a turn the wrong way. Rows 50 and 350 lie on either side of
    // the seam at row 200, and the loose threshold allows for JPEG loss.
    EXPECT_EQ(QColor(turned->image().pixel(100, 50)).red() > 200, true);
    EXPECT_EQ(QColor(turned->image().pixel(100, 350)).blue() > 200, true);

    const auto big = cache.picture(savePicture(dir, "big.png", filled({6000, 4000}, Qt::gray)), hd);
    ASSERT_NE(big, nullptr);
    // The tighter side decides: 1920/6000 is 0.32 and 1080/4000 is 0.27, so both sides shrink by
    // 0.27.
    EXPECT_EQ(big->image().size(), QSize(1620, 1080));
    const auto small = cache.picture(savePicture(dir, "small.png", filled({600, 800}, Qt::red)), hd);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->image().size(), QSize(600, 800));
}

TEST(StillCacheTest, OneDecodePerFileVersionAndFitWhateverTheClips) {
    fx::TempDir dir;
    StillCache cache;
    const std::string path = savePicture(dir, "one.png", filled({64, 48}, Qt::red));
    MediaItem item = mediaAt(path, editor_model::MediaKind::image);
    SessionDerivedMedia derived(nullptr, cache);
    TimelineClip a = TimelineClip::placed(item, 0, 0, 3, std::nullopt);
    TimelineClip b = TimelineClip::placed(item, 1, 5, 2, std::nullopt);
    // The clips differ in track, start and length, but the source is described by path and canvas
    // size alone, so both get an equal one and share a decode.
    auto sa = derived.imageSource(a, item, 1920, 1080, false);
    auto sb = derived.imageSource(b, item, 1920, 1080, false);
    ASSERT_TRUE(sa.has_value() && sb.has_value());
    EXPECT_EQ(*sa, Source::still(path, 1920, 1080));
    EXPECT_EQ(*sa, *sb);
    ASSERT_TRUE(waitFor([&] { return cache.tryPicture(path, hd) != nullptr; }));
    b.edit().duration = 1;  // a trim
    b.edit().sourceIn = 0.5;
    ASSERT_TRUE(derived.imageSource(b, item, 1920, 1080, false).has_value());
    // Drains the pool first, so a second decode wrongly queued by the trim would already be
    // counted below.
    editor_model::waitForMediaPool();
    EXPECT_EQ(cache.decodes(), 1u);

    // Another canvas, or the file rewritten, decodes again.
    ASSERT_NE(cache.picture(path, {1280, 720}), nullptr);
    EXPECT_EQ(cache.decodes(), 2u);
    savePicture(dir, "one.png", filled({64, 40}, Qt::blue));
    // Moves the write time on explicitly, because two saves in quick succession could carry the
    // same time on a coarse file system clock.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
    ASSERT_TRUE(derived.imageSource(a, item, 1920, 1080, false).has_value());
    ASSERT_TRUE(waitFor([&] {
        auto p = cache.tryPicture(path, hd);
        // Height tells the versions apart: the old picture is 48 rows high, the new one 40, and
        // neither is enlarged to the canvas.
        return p != nullptr && p->image().height() == 40;
    }));
    EXPECT_EQ(cache.decodes(), 3u);
}

TEST(StillCacheTest, UnreadablePicturesDrawNothingAndRaiseNothing) {
    fx::TempDir dir;
    StillCache cache;
    std::filesystem::create_directory(dir.file("folder.jpg"));
    ASSERT_TRUE(fx::write_bytes(dir.file("text.jpg"), "not a picture at all"));
    // Lowers the threshold to debug for this target so the capture below receives its lines.
    ve_core::log::set_levels("kestrova::render::derived=debug");
    ve_core::log::Capture capture;
    for (const char* name : {"missing.jpg", "folder.jpg", "text.jpg"}) {
        EXPECT_EQ(cache.picture(dir.file(name), hd), nullptr) << name;
        EXPECT_EQ(cache.picture(dir.file(name), hd), nullptr) << name;
        EXPECT_EQ(cache.tryPicture(dir.file(name), hd), nullptr) << name;
    }
    int lines = 0;
    for (const auto& r : capture.records()) {
        if (r.target == "kestrova::render::derived") ++lines;
    }
    // Nine lookups give three lines, so a failure is remembered and not reported again. Counted
    // before the builds below, which may log for themselves.
    EXPECT_EQ(lines, 3);  // one per picture
    ve_core::log::set_levels("");
    // A build leaves out what does not pass the open check, and keeps a bad picture.
    SessionDerivedMedia derived(nullptr, cache);
    for (const char* name : {"missing.jpg", "folder.jpg"}) {
        MediaItem item = mediaAt(dir.file(name), editor_model::MediaKind::image);
        EXPECT_FALSE(derived.imageSource(TimelineClip::placed(item, 0, 0, 1, std::nullopt), item, 1920, 1080, false));
    }
    MediaItem text = mediaAt(dir.file("text.jpg"), editor_model::MediaKind::image);
    // The file exists and can be opened, so it still gets a source even though its bytes do not
    // decode.
    EXPECT_TRUE(derived.imageSource(TimelineClip::placed(text, 0, 0, 1, std::nullopt), text, 1920, 1080, false));
    editor_model::waitForMediaPool();
}

TEST(StillCacheTest, PastTheBudgetTheLeastRecentlyUsedPictureGoes) {
    fx::TempDir dir;
    const QSize fit(1000, 1000);
    // Four bytes a pixel make 4,000,000 bytes a picture, so the budget of three is 12,000,000 and
    // the fourth picture must push one out.
    const std::int64_t one = 1000LL * 1000 * 4;
    StillCache cache(3 * one);
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(savePicture(dir, "p" + std::to_string(i) + ".png", filled(fit, QColor(i * 40, 0, 0))));
    }
    for (int i = 0; i < 3; ++i) ASSERT_NE(cache.picture(paths[static_cast<std::size_t>(i)], fit), nullptr);
    ASSERT_NE(cache.tryPicture(paths[0], fit), nullptr);  // p0 is now more recent than p1
    ASSERT_NE(cache.picture(paths[3], fit), nullptr);
    EXPECT_EQ(cache.bytesHeld(), 3 * one);
    EXPECT_NE(cache.tryPicture(paths[0], fit), nullptr);
    EXPECT_NE(cache.tryPicture(paths[2], fit), nullptr);
    // Asked last because a miss queues a decode, and p1 coming back would push out another picture
    // while the others are still being checked.
    EXPECT_EQ(cache.tryPicture(paths[1], fit), nullptr);  // evicted, and queued again
    editor_model::waitForMediaPool();
    // Four first decodes plus the one queued again for p1.
    EXPECT_EQ(cache.decodes(), 5u);
}

TEST(StillRendering, APictureIsTheClipsSourceFrameOverTheBackground) {
    fx::TempDir dir;
    StillCache cache;
    const std::string path = savePicture(dir, "red.png", filled({600, 800}, Qt::red));
    StillSource still(path, hd, cache);
    still.prefetch();
    ASSERT_TRUE(waitFor([&] { return still.tryPicture() != nullptr; }));
    Stage stage(1920, 1080, QColor(0, 255, 0));
    TimelineClip clip = videoClip(0, 5);
    const VideoFrame& f = stage.drawClip(clip, still.tryPicture()->frame(), 1);
    // Fitted to the full height, 600x800 becomes 810x1080 and covers columns 555 to 1365. Column
    // 960 is therefore picture and column 100 is background.
    EXPECT_TRUE(near(rgba(f, 960, 540), {255, 0, 0, 255}, 2));
    EXPECT_TRUE(near(rgba(f, 100, 540), {0, 255, 0, 255}, 2));

    // Crops cut the picture itself: no bars appear inside the cropped frame.
    TimelineClip cropped = lookClip([](TimelineClipFields& c) { c.cropLeft = 0.25; }, 0, 5);
    const VideoFrame& g = stage.drawClip(cropped, still.tryPicture()->frame(), 1);
    EXPECT_TRUE(near(rgba(g, 960, 540), {255, 0, 0, 255}, 2));
    EXPECT_TRUE(near(rgba(g, 100, 540), {0, 255, 0, 255}, 2));
}

}  // namespace
}  // namespace kestrova::render::testing

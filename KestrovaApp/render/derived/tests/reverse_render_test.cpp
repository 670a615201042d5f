/*
 * Checks the key that names a reversed copy and the files renderReversedFile() writes. The source
 * videos are generated, and in the numbered ones each picture carries its frame number, so order
 * and range are proved by reading numbers back from the copy. Other tests look at rate, length,
 * orientation and codec through a probe, and at what is left on disk after a failure or a cancel.
 */
#include "support/derived_fixtures.hpp"

#include "render/derived/reverse_render.hpp"

#include "mediakit/frame_grabber.hpp"

#include <gtest/gtest.h>

#include <QColor>

#include <filesystem>
#include <optional>

namespace kestrova::render::testing {
namespace {

namespace fx = mediakit::fixtures;

// The frame numbers of the first and last pictures of a written copy.
std::pair<int, int> endNumbers(const std::string& path, int frames, double rate) {
    // A file that does not open or a picture that cannot be grabbed gives -2, which matches no
    // expected number and so shows up in the comparison. The tolerance of a millisecond is far
    // below the spacing of frames, so a neighbouring picture cannot pass for the one asked for.
    auto grabber = mediakit::FrameGrabber::open(path);
    if (!grabber.has_value()) return {-2, -2};
    auto at = [&](int i) {
        auto image = grabber->grab(i / rate, {320, 180}, {0.001, 0.001});
        return image.has_value() ? fx::frame_number(*image) : -2;
    };
    return {at(0), at(frames - 1)};
}

TEST(ReverseKey, JoinsMediaInPointAndConsumedLength) {
    const QUuid media = QUuid::fromString(QStringLiteral("0e984725-c51c-4bf4-9960-e1c80e27aba0"));
    struct Case {
        double in, duration, speed;
        const char* want;
    };
    // The last part is duration times speed, the source length used: 4 s at 1.5 and 3 s at 2 both
    // give 6.000. An in point of 1.0005 has to read 1.000, not 1.001.
    const Case cases[] = {
        {2.5, 4, 1.5, "0E984725-C51C-4BF4-9960-E1C80E27ABA0|2.500|6.000"},
        {10, 3, 2, "0E984725-C51C-4BF4-9960-E1C80E27ABA0|10.000|6.000"},
        {0, 0.04, 1, "0E984725-C51C-4BF4-9960-E1C80E27ABA0|0.000|0.040"},
        {1.0005, 1, 1, "0E984725-C51C-4BF4-9960-E1C80E27ABA0|1.000|1.000"},
    };
    for (const Case& c : cases) {
        MediaItem item;
        item.id = media;
        TimelineClip clip = reversedClip(item, c.in, c.duration, c.speed);
        EXPECT_EQ(reverseKey(*clip), c.want);
    }
    MediaItem item;
    item.id = media;
    // The two clips differ only in their place on the timeline, which must stay out of the key so
    // that they can share one copy.
    EXPECT_EQ(reverseKey(*reversedClip(item, 3, 2, 1, 0, 0)), reverseKey(*reversedClip(item, 3, 2, 1, 17, 2)));
}

TEST(ReversedCopy, TakesTheRangeLastFrameFirst) {
    Sources& s = Sources::shared();
    ASSERT_EQ(s.error, "");
    struct Case {
        double in, consumed;
        int frames, first, last;
    };
    // The source has 1800 frames at 30 a second. From 10 s, six seconds are frames 300 to 479, so
    // the copy opens with 479. From 58 s only frames 1740 to 1799 remain. A range of 0.04 s is
    // widened to 0.1 s, which is three frames.
    const Case cases[] = {
        {10, 6, 180, 479, 300},
        {58, 6, 60, 1799, 1740},   // two seconds left in the source
        {58, 0.04, 3, 1742, 1740},  // at least a tenth of a second
    };
    fx::TempDir out;
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = out.file("copy" + std::to_string(n++) + ".mov");
        auto made = renderReversedFile(s.minute, c.in, c.consumed, target);
        ASSERT_TRUE(made.has_value()) << c.in << " " << made.error().text();
        ASSERT_TRUE(made->has_value());
        fx::Probe p = fx::probe(target);
        EXPECT_EQ(p.video_codec, "h264");
        EXPECT_NE(p.format.find("mov"), std::string::npos);
        EXPECT_EQ(p.audio_streams, 0);
        EXPECT_EQ(p.packets, c.frames) << c.in;
        EXPECT_NEAR(p.duration, c.frames / 30.0, 1e-3) << c.in;
        EXPECT_EQ(endNumbers(target, c.frames, 30), std::make_pair(c.first, c.last)) << c.in;
    }
    // An in point past the end is no error: the call succeeds with an empty optional and writes
    // nothing.
    auto none = renderReversedFile(s.minute, 61, 6, out.file("none.mov"));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(std::filesystem::exists(out.file("none.mov")));
}

TEST(ReversedCopy, NeedsAVideoTrackAndLeavesNoFileWhenItFails) {
    fx::TempDir dir;
    fx::Sound sound;
    ASSERT_EQ(fx::write_sound(dir.file("tone.m4a"), sound), "");
    ASSERT_TRUE(fx::write_bytes(dir.file("junk.mp4"), std::string(5000, '\x42')));
    for (const char* name : {"tone.m4a", "junk.mp4", "missing.mp4"}) {
        auto made = renderReversedFile(dir.file(name), 0, 1, dir.file("out.mov"));
        EXPECT_FALSE(made.has_value()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.mov")));
    // Set before the render starts, so the outcome does not depend on timing.
    std::atomic<bool> cancel{true};
    ReverseRenderOptions o;
    o.cancel = &cancel;
    auto cancelled = renderReversedFile(Sources::shared().minute, 0, 2, dir.file("out.mov"), o);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, ReverseRenderErrorKind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.mov")));
}

TEST(ReversedCopy, KeepsTheSourceRate) {
    struct Case {
        int fps, den;
        double want;
    };
    // Fractional rates must survive exactly: the tolerance below is fine enough to tell 30000/1001
    // from 29.97. A source of one frame a second is the exception and comes out at 30.
    const Case cases[] = {
        {30, 1, 30}, {30000, 1001, 30000.0 / 1001}, {24000, 1001, 24000.0 / 1001}, {25, 1, 25}, {12, 1, 12}, {1, 1, 30},
    };
    fx::TempDir dir;
    for (const Case& c : cases) {
        fx::Video v;
        v.fps = c.fps;
        v.fps_den = c.den;
        // At one frame a second, a single second would hold only one picture.
        v.seconds = c.fps == 1 ? 3 : 1;
        v.key_frame_every = 10;
        const std::string source = dir.file("src" + std::to_string(c.fps) + ".mp4");
        ASSERT_EQ(fx::write_video(source, v), "");
        const std::string target = dir.file("rev" + std::to_string(c.fps) + ".mov");
        auto made = renderReversedFile(source, 0, 0.5, target);
        ASSERT_TRUE(made.has_value() && made->has_value()) << c.fps;
        fx::Probe p = fx::probe(target);
        ASSERT_GT(p.rate_den, 0);
        EXPECT_NEAR(static_cast<double>(p.rate_num) / p.rate_den, c.want, 1e-6) << c.fps << "/" << c.den;
    }
}

TEST(ReversedCopy, TenSecondsOfNtscVideoLastTenSecondsAndOneFrame) {
    fx::TempDir dir;
    fx::Video v;
    v.fps = 30000;
    v.fps_den = 1001;
    v.seconds = 11;
    v.key_frame_every = 30;
    ASSERT_EQ(fx::write_video(dir.file("ntsc.mp4"), v), "");
    auto made = renderReversedFile(dir.file("ntsc.mp4"), 0, 10, dir.file("rev.mov"));
    ASSERT_TRUE(made.has_value() && made->has_value());
    fx::Probe p = fx::probe(dir.file("rev.mov"));
    // Ten seconds at 30000/1001 are 299.7 frames. Frame 299 starts at about 9.977 s and is still
    // in range, so 300 frames are written and they last 10.010 s.
    EXPECT_EQ(p.packets, 300);
    EXPECT_NEAR(p.duration, 10.010, 1e-3);
    EXPECT_EQ(endNumbers(dir.file("rev.mov"), 300, 30000.0 / 1001), std::make_pair(299, 0));
}

TEST(ReversedCopy, ComesOutUprightWithoutADisplayMatrix) {
    fx::TempDir dir;
    fx::Video v;
    v.seconds = 1;
    v.picture = fx::Picture::LeftRedRightBlue;
    v.rotation_cw = 90;
    ASSERT_EQ(fx::write_video(dir.file("phone.mp4"), v), "");
    auto made = renderReversedFile(dir.file("phone.mp4"), 0, 1, dir.file("rev.mov"));
    ASSERT_TRUE(made.has_value() && made->has_value());
    fx::Probe p = fx::probe(dir.file("rev.mov"));
    // The 320x180 picture is turned into the pixels themselves, so width and height swap and no
    // rotation is left for a player to apply.
    EXPECT_EQ(p.width, 180);
    EXPECT_EQ(p.height, 320);
    EXPECT_FALSE(p.display_matrix);
    auto grabber = mediakit::FrameGrabber::open(dir.file("rev.mov"));
    ASSERT_TRUE(grabber.has_value());
    auto image = grabber->grab(0, {180, 320}, mediakit::Tolerance::unlimited());
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->size(), QSize(180, 320));
    // Turning clockwise brings the red left half to the top. The halves meet at row 160, so rows
    // 60 and 260 lie well inside them, and the loose limits leave room for lossy compression.
    const QColor top = image->pixelColor(90, 60);
    const QColor bottom = image->pixelColor(90, 260);
    EXPECT_GT(top.red(), 180);
    EXPECT_LT(top.blue(), 90);
    EXPECT_GT(bottom.blue(), 180);
    EXPECT_LT(bottom.red(), 90);
}

}  // namespace
}  // namespace kestrova::render::testing

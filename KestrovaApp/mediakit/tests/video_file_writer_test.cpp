#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include "mediakit/frame_grabber.hpp"
#include "mediakit/video_file_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

namespace kestrova::mediakit {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

VideoWriterSettings small(const std::string& path, FrameRate rate = {30, 1}) {
    VideoWriterSettings s;
    s.path = path;
    s.width = 320;
    s.height = 180;
    s.rate = rate;
    s.crf = 16;
    s.preset = "veryfast";
    s.key_frame_seconds = 1;
    return s;
}

TEST(FrameRateFraction, KeepsSmallDenominatorsAndApproximatesTheRest) {
    struct Case {
        std::int64_t num, den;
        std::optional<FrameRate> want;
    };
    const Case cases[] = {
        {30000, 1001, FrameRate{30000, 1001}}, {60, 2, FrameRate{30, 1}},        {25, 2, FrameRate{25, 2}},
        {24000, 1001, FrameRate{24000, 1001}}, {2997, 100, FrameRate{2997, 100}}, {0, 1, std::nullopt},
        {30, 0, std::nullopt},                 {-30, 1, std::nullopt},
        // 90000 ticks a second, 3003 a frame: the same NTSC rate.
        {90000, 3003, FrameRate{30000, 1001}},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_rate_fraction(c.num, c.den), c.want) << c.num << "/" << c.den;
    EXPECT_EQ(frame_rate_fraction(12.5), (FrameRate{25, 2}));
    EXPECT_EQ(frame_rate_fraction(30000.0 / 1001.0), (FrameRate{30000, 1001}));
    EXPECT_EQ(frame_rate_fraction(std::nan("")), std::nullopt);
}

TEST(VideoFileWriterTest, WritesH264InQuickTimeAtTheGivenRateAndAppearsOnlyWhenFinished) {
    fixtures::TempDir dir;
    const std::string target = dir.file("out.mov");
    auto writer = VideoFileWriter::create(small(target, {30000, 1001}));
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    for (int i = 0; i < 45; ++i) {
        ASSERT_TRUE(writer->write(fixtures::numbered_picture(i, {640, 360})).has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_EQ(names_in(dir.path()).size(), 1u);
    EXPECT_EQ(names_in(dir.path())[0].front(), '.');
    ASSERT_TRUE(writer->finish().has_value());
    EXPECT_TRUE(writer->finish().has_value());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.mov"});

    fixtures::Probe p = fixtures::probe(target);
    ASSERT_EQ(p.error, "");
    EXPECT_NE(p.format.find("mov"), std::string::npos);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_streams, 0);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 180);
    EXPECT_EQ(p.pixel_format, "yuv420p");
    EXPECT_EQ(p.packets, 45);
    EXPECT_EQ(static_cast<double>(p.rate_num) / p.rate_den, 30000.0 / 1001.0);
    EXPECT_NEAR(p.duration, 45 * 1001.0 / 30000.0, 1e-3);
    EXPECT_GE(p.key_packets, 2);  // one a second at least

    auto grabber = FrameGrabber::open(target);
    ASSERT_TRUE(grabber.has_value());
    for (int i : {0, 17, 44}) {
        auto image = grabber->grab(i * 1001.0 / 30000.0, {320, 180}, {0.001, 0.001});
        ASSERT_TRUE(image.has_value()) << i;
        EXPECT_EQ(fixtures::frame_number(*image), i);
    }
}

TEST(VideoFileWriterTest, WritesMpeg4AndTakesDecodedFramesOfAnySize) {
    fixtures::TempDir dir;
    auto settings = small(dir.file("out.mp4"));
    settings.container = VideoContainer::Mpeg4;
    auto writer = VideoFileWriter::create(settings);
    ASSERT_TRUE(writer.has_value());
    QImage big = fixtures::numbered_picture(7, {1280, 720});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->write(big).has_value());
    ASSERT_TRUE(writer->finish().has_value());
    fixtures::Probe p = fixtures::probe(settings.path);
    EXPECT_NE(p.format.find("mp4"), std::string::npos);
    EXPECT_EQ(p.packets, 3);
    EXPECT_NEAR(p.duration, 0.1, 1e-3);
}

TEST(VideoFileWriterTest, CancelledOrDroppedWritersLeaveNothing) {
    fixtures::TempDir dir;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        auto writer = VideoFileWriter::create(small(dir.file("a.mov")), cancel);
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->write(fixtures::numbered_picture(1, {320, 180})).has_value());
        cancel->store(true);
        auto written = writer->write(fixtures::numbered_picture(2, {320, 180}));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind, MediaErrorKind::Cancelled);
        EXPECT_FALSE(writer->finish().has_value());
    }
    {
        auto writer = VideoFileWriter::create(small(dir.file("b.mov")));
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->write(fixtures::numbered_picture(1, {320, 180})).has_value());
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(VideoFileWriterTest, RefusesSettingsItCannotWrite) {
    fixtures::TempDir dir;
    struct Case {
        const char* what;
        VideoWriterSettings settings;
        MediaErrorKind kind;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto change, MediaErrorKind kind) {
        VideoWriterSettings s = small(dir.file("x.mov"));
        change(s);
        cases.push_back({what, s, kind});
    };
    with("odd width", [](auto& s) { s.width = 321; }, MediaErrorKind::CannotEncode);
    with("zero height", [](auto& s) { s.height = 0; }, MediaErrorKind::CannotEncode);
    with("huge", [](auto& s) { s.width = 100000; }, MediaErrorKind::CannotEncode);
    with("no rate", [](auto& s) { s.rate = {0, 1}; }, MediaErrorKind::CannotEncode);
    with("bad crf", [](auto& s) { s.crf = 99; }, MediaErrorKind::CannotEncode);
    with("unknown preset", [](auto& s) { s.preset = "warp"; }, MediaErrorKind::CannotEncode);
    with("relative path", [](auto& s) { s.path = "x.mov"; }, MediaErrorKind::NotAbsolutePath);
    with("missing folder", [&](auto& s) { s.path = dir.file("none/x.mov"); }, MediaErrorKind::CannotWrite);
    for (const Case& c : cases) {
        auto writer = VideoFileWriter::create(c.settings);
        ASSERT_FALSE(writer.has_value()) << c.what;
        EXPECT_EQ(writer.error().kind, c.kind) << c.what;
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace kestrova::mediakit

/*
 * Checks how export options and a project's format become a plan: container, codec, rate control,
 * size and frame rate, or an error when the project cannot be encoded. Each table row goes through
 * planExport, and the codec rows go on through writerSettings to see that the plan reaches the
 * writer unchanged. Nothing is encoded.
 */
#include "render/export/export_plan.hpp"

#include <gtest/gtest.h>

namespace kestrova::render {
namespace {

using mediakit::FrameRate;
using mediakit::VideoCodec;
using mediakit::VideoContainer;

// The defaults are the initial quality and format, so a row names them just where it departs from
// them.
ExportOptions opts(ExpCodec c, ExpBitrate b, ExpQuality q = ExpQuality::high, ExpFormat f = ExpFormat::mp4) {
    ExportOptions o;
    o.codec = c;
    o.bitrate = b;
    o.quality = q;
    o.format = f;
    return o;
}

TEST(ExportPlanCodecs, PickContainerAndRateControl) {
    struct Case {
        const char* name;
        ExportOptions options;
        VideoContainer container;
        const char* extension;
        VideoCodec codec;
        std::optional<std::int64_t> bitRate;
        int crf;  // checked when there is no bit rate and no ProRes
    };
    // ProRes overrides two options: it takes QuickTime even when MP4 was asked for, and drops a
    // chosen bitrate, so 20 Mbps leaves no bit rate. The other codecs use a chosen bitrate or, on
    // automatic, a crf that depends on codec and quality: low is 28 for H.264 but 30 for HEVC.
    const Case cases[] = {
        {"ProRes 422 asked in MP4", opts(ExpCodec::prores, ExpBitrate::automatic), VideoContainer::QuickTime, "mov",
         VideoCodec::ProRes422, std::nullopt, -1},
        {"ProRes 4444 at 20 Mbps", opts(ExpCodec::prores4444, ExpBitrate::m20), VideoContainer::QuickTime, "mov",
         VideoCodec::ProRes4444, std::nullopt, -1},
        {"H.264 auto high", opts(ExpCodec::h264, ExpBitrate::automatic), VideoContainer::Mpeg4, "mp4",
         VideoCodec::H264, std::nullopt, 18},
        {"H.264 auto low", opts(ExpCodec::h264, ExpBitrate::automatic, ExpQuality::low), VideoContainer::Mpeg4,
         "mp4", VideoCodec::H264, std::nullopt, 28},
        {"HEVC auto low", opts(ExpCodec::hevc, ExpBitrate::automatic, ExpQuality::low), VideoContainer::Mpeg4,
         "mp4", VideoCodec::Hevc, std::nullopt, 30},
        {"HEVC auto medium in MOV", opts(ExpCodec::hevc, ExpBitrate::automatic, ExpQuality::medium, ExpFormat::mov),
         VideoContainer::QuickTime, "mov", VideoCodec::Hevc, std::nullopt, 25},
        {"H.264 at 10 Mbps", opts(ExpCodec::h264, ExpBitrate::m10), VideoContainer::Mpeg4, "mp4", VideoCodec::H264,
         10'000'000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = planExport(c.options, ProjectFormat{});
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->container, c.container);
        EXPECT_EQ(plan->extension, c.extension);
        EXPECT_EQ(plan->codec, c.codec);
        EXPECT_EQ(plan->bitRate, c.bitRate);
        // A crf of -1 in the table skips this check, for rows where another rate control applies.
        if (c.crf >= 0) {
            EXPECT_EQ(plan->crf, c.crf);
        }
        auto settings = writerSettings(*plan, "/tmp/x." + plan->extension);
        EXPECT_EQ(settings.bit_rate, c.bitRate);
        // Faststart moves the index of an MP4 to its front so that playback can begin before the
        // whole file has arrived; the QuickTime rows go without it.
        EXPECT_EQ(settings.faststart, c.container == VideoContainer::Mpeg4);
    }
}

TEST(ExportPlanSizes, UseTheChosenResolution) {
    struct Case {
        ExpRes res;
        ProjectFormat project;
        int width;
        int height;
    };
    // Fixed resolutions ignore the project, even when that means enlarging 640 x 360 to 720p. The
    // project's own size is lowered to even sides, so 1081 x 721 becomes 1080 x 720.
    const Case cases[] = {
        {ExpRes::p480, {}, 854, 480},
        {ExpRes::uhd, {}, 3840, 2160},
        {ExpRes::p720, {640, 360, 30}, 1280, 720},
        {ExpRes::source, {1081, 721, 30}, 1080, 720},
        {ExpRes::source, {640, 360, 30}, 640, 360},
    };
    for (const auto& c : cases) {
        ExportOptions o;
        o.res = c.res;
        auto plan = planExport(o, c.project);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->width, c.width);
        EXPECT_EQ(plan->height, c.height);
    }
}

TEST(ExportPlanSizes, RefuseSidesOutsideWhatEncodersTake) {
    ExportOptions o;
    o.res = ExpRes::source;
    // A height of 720 is accepted in the table above, so the widths 14 and -2 are what gets the
    // last two refused.
    for (ProjectFormat p : {ProjectFormat{20, 10'000, 30}, ProjectFormat{14, 720, 30}, ProjectFormat{-2, 720, 30}}) {
        auto plan = planExport(o, p);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().kind, ExportPlanErrorKind::UnsupportedSize);
    }
    // The message gives the size that was refused, with a multiplication sign between the sides.
    EXPECT_EQ(planExport(o, ProjectFormat{20, 10'000, 30}).error().text(), "Unsupported output size 20\u00d710000");
}

TEST(ExportPlanRates, KeepFractionalProjectRates) {
    struct Case {
        ExpFps fps;
        double project;
        FrameRate rate;
    };
    // Project rates become exact fractions: 29.97 is taken as 30000/1001 and 12.5 as 25/2. A small
    // error is absorbed, so 24.0005 becomes 24/1 and not 24000/1001. A fixed choice ignores the
    // project, so 60 fps stays 60/1 beside 29.97.
    const Case cases[] = {
        {ExpFps::source, 29.97, {30000, 1001}},
        {ExpFps::source, 23.976, {24000, 1001}},
        {ExpFps::source, 59.94, {60000, 1001}},
        {ExpFps::source, 25, {25, 1}},
        {ExpFps::source, 24.0005, {24, 1}},
        {ExpFps::source, 12.5, {25, 2}},
        {ExpFps::f60, 29.97, {60, 1}},
        {ExpFps::f24, 29.97, {24, 1}},
        {ExpFps::f30, 12.5, {30, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        ExportOptions o;
        o.fps = c.fps;
        auto plan = planExport(o, ProjectFormat{1920, 1080, c.project});
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->rate, c.rate);
    }
}

TEST(ExportPlanRates, RefuseAProjectRateThatIsNotANumber) {
    // The frame rate starts as the project's own, which is what lets the bad value reach the plan.
    ExportOptions o;
    // Not a number compares false with everything and infinity is above zero, so a plain test for
    // zero or less would let both through.
    for (double bad : {std::nan(""), 0.0, -30.0, std::numeric_limits<double>::infinity()}) {
        auto plan = planExport(o, ProjectFormat{1920, 1080, bad});
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().kind, ExportPlanErrorKind::UnsupportedRate);
    }
}

}  // namespace
}  // namespace kestrova::render

/*
 * Checks reading a video backwards, plus the two helpers that choose the range length and frame
 * rate for it. The reader tests write a short clip whose pictures carry their own number, read
 * part of it in reverse, and turn each delivered frame back into its number, so a lost, repeated
 * or misplaced frame shows up in the list. Other cases cover cancelling and a receiver that
 * returns an error.
 */
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include "mediakit/reverse_reader.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <QImage>

#include <vector>

namespace kestrova::mediakit {
namespace {

// The picture of a yuv420p frame, read from its brightness only.
QImage luma_picture(const AVFrame& f) {
    QImage image(f.width, f.height, QImage::Format_RGB32);
    for (int y = 0; y < f.height; ++y) {
        // Rows are found through linesize, which can be larger than the width because of padding.
        const uint8_t* row = f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0];
        for (int x = 0; x < f.width; ++x) image.setPixel(x, y, qRgb(row[x], row[x], row[x]));
    }
    return image;
}

struct Walk {
    std::vector<int> numbers;
    MediaResult<std::int64_t> result = std::int64_t{0};
};

// Collects the painted numbers in the order of delivery. The receiver holds a reference to the
// local w, so it must not be called after read returns.
Walk walk(ReverseReader& reader, double start, double length, std::int64_t budget) {
    Walk w;
    w.result = reader.read(
        start, length,
        [&](const AVFrame& f) -> MediaResult<void> {
            w.numbers.push_back(fixtures::frame_number(luma_picture(f)));
            return {};
        },
        budget);
    return w;
}

TEST(ReverseRangeLength, TakesWhatIsAvailableAndAtLeastATenth) {
    struct Case {
        double source, in, consumed, want;
    };
    // A source of 0 does not limit the range: {0, 5, 6} still gives 6. With 60 seconds and a start
    // at 58 only 2 remain, and a start past the end gives the floor of 0.1.
    const Case cases[] = {
        {60, 10, 6, 6}, {60, 58, 6, 2}, {0, 5, 6, 6}, {60, 61, 6, 0.1}, {60, 10, 0.04, 0.1}, {60, 0, 60, 60},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(reverse_range_length(c.source, c.in, c.consumed), c.want)
            << c.source << " " << c.in << " " << c.consumed;
    }
}

TEST(ReversedFrameRate, KeepsNtscRatesExactAndRoundsTheRest) {
    struct Case {
        int num, den;
        FrameRate want;
    };
    // 2997/100 snaps to 30000/1001, while 47952/1000 rounds to 48 and 25/2 (12.5) rounds up to 13.
    // Rates of 0/1, 0/0 and 1/1 give 30.
    const Case cases[] = {
        {30, 1, {30, 1}},           {30000, 1001, {30000, 1001}}, {24000, 1001, {24000, 1001}},
        {60000, 1001, {60000, 1001}}, {2997, 100, {30000, 1001}},   {25, 1, {25, 1}},
        {12, 1, {12, 1}},           {25, 2, {13, 1}},             {0, 1, {30, 1}},
        {1, 1, {30, 1}},            {0, 0, {30, 1}},              {47952, 1000, {48, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(reversed_frame_rate(c.num, c.den), c.want) << c.num << "/" << c.den;
}

TEST(ReverseReaderTest, ASmallBudgetGivesTheSameFramesAsAnUnboundedOne) {
    fixtures::TempDir dir;
    fixtures::Video video;
    video.fps = 30;
    video.seconds = 10;
    video.key_frame_every = 300;  // one key frame in ten seconds
    ASSERT_EQ(fixtures::write_video(dir.file("sparse.mp4"), video), "");
    auto reader = ReverseReader::open(dir.file("sparse.mp4"));
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->rate(), (FrameRate{30, 1}));
    EXPECT_EQ(reader->width(), 320);
    EXPECT_EQ(reader->height(), 180);

    // One 320x180 yuv420p picture is 86400 bytes, 86656 with the extra 256, so the chunked walk
    // gets 606592 bytes for ninety frames.
    const std::int64_t frame_bytes = 320 * 180 * 3 / 2 + 256;
    Walk whole = walk(*reader, 2, 3, ReverseReader::default_budget_bytes);
    Walk chunked = walk(*reader, 2, 3, 7 * frame_bytes);
    ASSERT_TRUE(whole.result.has_value());
    ASSERT_TRUE(chunked.result.has_value());
    ASSERT_EQ(whole.numbers.size(), 90u);
    // Seconds 2 to 5 at 30 frames per second are frames 60 to 149, delivered last first.
    EXPECT_EQ(whole.numbers.front(), 149);
    EXPECT_EQ(whole.numbers.back(), 60);
    EXPECT_EQ(chunked.numbers, whole.numbers);
    // Even a budget of one byte must deliver frames. Half a second from 2 is frames 74 down to 60,
    // the last fifteen of the whole walk.
    Walk single = walk(*reader, 2, 0.5, 1);
    ASSERT_TRUE(single.result.has_value());
    EXPECT_EQ(single.numbers, std::vector<int>(whole.numbers.end() - 15, whole.numbers.end()));
}

TEST(ReverseReaderTest, StopsWhenAskedOrWhenTheReceiverFails) {
    fixtures::TempDir dir;
    fixtures::Video video;
    video.fps = 30;
    video.seconds = 2;
    ASSERT_EQ(fixtures::write_video(dir.file("v.mp4"), video), "");
    auto reader = ReverseReader::open(dir.file("v.mp4"));
    ASSERT_TRUE(reader.has_value());
    // The flag is set before the read starts, so the read has to end with Cancelled instead of a
    // count.
    std::atomic<bool> cancel{true};
    auto stopped = reader->read(0, 1, [](const AVFrame&) -> MediaResult<void> { return {}; },
                                ReverseReader::default_budget_bytes, &cancel);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, MediaErrorKind::Cancelled);
    int calls = 0;
    auto refused = reader->read(0, 1, [&](const AVFrame&) -> MediaResult<void> {
        ++calls;
        return ve_core::unexpected(MediaError{MediaErrorKind::CannotWrite});
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, MediaErrorKind::CannotWrite);
    // The first error ends the read and comes back with its own kind; the receiver is not called
    // again.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kestrova::mediakit

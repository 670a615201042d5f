/*
 * Tests the rules behind waveforms and thumbnails that need no media files: the waveform plan,
 * levels and buckets, the kind by extension, the thumbnail times and the in-flight set. Most are
 * tables of inputs with worked results, including NaN, infinity and values at the limits. The last
 * test uses a second thread and changes the process-wide wait bound, which it puts back at the
 * end.
 */
#include "editor_media/media_probes.hpp"
#include "editor_media/wave_inflight.hpp"
#include "editor_media/wave_plan.hpp"
#include "media_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace kestrova::editor_model {
namespace {

// The rate starts to fall above 1200 s, where 200 values a second reach the 240000 target. Zero,
// negative and non-finite durations all use the full rate with an expected length of 1. The step
// is a fortieth of the length but at least 400, so 12000 values give 400 and not 300.
TEST(WavePlan, BucketsFollowTheDuration) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double duration;
        double rate;
        std::int64_t perBucket, expected, step;
    };
    const Case cases[] = {
        {60, 200, 40, 12000, 400},
        {3600, 66.6667, 120, 240000, 6000},
        {2400, 100, 80, 240000, 6000},
        {1215, 197.531, 41, 240000, 6000},  // 40.5 rounds away from zero
        {7, 200, 40, 1400, 400},
        {1200, 200, 40, 240000, 6000},
        {0, 200, 40, 1, 400},
        {-3, 200, 40, 1, 400},
        {nan, 200, 40, 1, 400},
        {inf, 200, 40, 1, 400},
        {1e9, 0.00024, 33333333, 240000, 6000},
    };
    for (const auto& c : cases) {
        WavePlan plan = wavePlan(c.duration);
        // The tolerance is relative, since the rates run from 200 down to 0.00024.
        EXPECT_NEAR(plan.bucketsPerSecond, c.rate, c.rate * 1e-4) << c.duration;
        EXPECT_EQ(plan.samplesPerBucket, c.perBucket) << c.duration;
        EXPECT_EQ(plan.expectedLength, c.expected) << c.duration;
        EXPECT_EQ(plan.partialStep, c.step) << c.duration;
    }
}

// 0.5 is about -6.02 dB, which gives (50 - 6.02) / 50 = 0.8796. 0.00316 lies just under the -50 dB
// floor and gives 0.
TEST(WaveLevel, PeakToLevel) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float peak;
        float level;
        float tolerance;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0}, {2.0f, 1.0f, 0}, {inf, 1.0f, 0},   {0.5f, 0.87959f, 1e-5f},
        {0.01f, 0.2f, 1e-6f}, {0.00316f, 0, 0}, {0, 0, 0}, {-1.0f, 0, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(levelOf(c.peak), c.level, c.tolerance) << c.peak;
    EXPECT_EQ(levelOf(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// 100 samples at 40 per bucket make two full buckets and one of 20, which only finish() emits. The
// pieces end once inside a bucket, at 7, and once exactly on its edge, at 40, while the last piece
// spans two buckets.
TEST(WaveBucketing, SameValuesWhateverTheBlocks) {
    std::vector<float> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 100.0f;
    WaveBucketer whole(40);
    whole.feed(samples);
    whole.finish();
    ASSERT_EQ(whole.values().size(), 3u);
    WaveBucketer pieces(40);
    std::span<const float> all(samples);
    pieces.feed(all.subspan(0, 7));
    pieces.feed(all.subspan(7, 33));
    pieces.feed(all.subspan(40, 60));
    pieces.finish();
    EXPECT_EQ(pieces.values(), whole.values());
    EXPECT_FLOAT_EQ(whole.values()[2], levelOf(0.99f));
}

// The three buckets of four hold one real sample among NaNs, only NaNs, and an infinity. They give
// the level of 0.01, silence and full scale.
TEST(WaveBucketing, NaNIsIgnoredAndInfinityIsFullScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    WaveBucketer bucketer(4);
    const float samples[] = {nan, 0.01f, nan, nan, nan, nan, nan, nan,
                             0.1f, std::numeric_limits<float>::infinity(), 0, 0};
    bucketer.feed(samples);
    bucketer.finish();
    ASSERT_EQ(bucketer.values().size(), 3u);
    EXPECT_NEAR(bucketer.values()[0], 0.2f, 1e-6f);
    EXPECT_EQ(bucketer.values()[1], 0.0f);
    EXPECT_EQ(bucketer.values()[2], 1.0f);
}

// With one sample per bucket the sixth sample completes a bucket too many: feed stops there and
// the first five values are kept.
TEST(WaveBucketing, StopsAtTheBound) {
    WaveBucketer bucketer(1, 5);
    std::vector<float> samples(10, 0.5f);
    EXPECT_FALSE(bucketer.feed(samples));
    EXPECT_TRUE(bucketer.overflowed());
    EXPECT_EQ(bucketer.values().size(), 5u);
}

// The paths need not exist, as only the name is looked at. Unlisted extensions such as txt and
// mts, and a name without one, count as images.
TEST(MediaKinds, ByLowerCasedExtension) {
    struct Case {
        const char* path;
        MediaKind kind;
    };
    const Case cases[] = {
        {"/m/a.MP4", MediaKind::video}, {"/m/b.webm", MediaKind::video}, {"/m/c.MKV", MediaKind::video},
        {"/m/x.m4v", MediaKind::video}, {"/m/y.avi", MediaKind::video},  {"/m/z.mov", MediaKind::video},
        {"/m/d.aif", MediaKind::audio}, {"/m/e.OGG", MediaKind::audio},  {"/m/s.mp3", MediaKind::audio},
        {"/m/t.wav", MediaKind::audio}, {"/m/u.aac", MediaKind::audio},  {"/m/v.m4a", MediaKind::audio},
        {"/m/w.flac", MediaKind::audio}, {"/m/w.aiff", MediaKind::audio},
        {"/m/f.txt", MediaKind::image}, {"/m/g", MediaKind::image},     {"/m/h.mts", MediaKind::image},
        {"/m/My Clip.final.MOV", MediaKind::video},
    };
    for (const auto& c : cases) EXPECT_EQ(kindFor(QUrl::fromLocalFile(c.path)), c.kind) << c.path;
}

// 13.5 s gives 14 times because the last one, 13, still lies before the end. Zero and 0.0005 s are
// treated as 0.001 s, which leaves only time 0.
TEST(ThumbnailTimes, StrideAndCount) {
    struct Case {
        double duration;
        std::size_t count;
        double step;
    };
    const Case cases[] = {{14, 14, 1}, {700, 140, 5}, {0.5, 1, 1}, {0, 1, 1}, {0.0005, 1, 1}, {13.5, 14, 1}, {1000, 140, 1000.0 / 140}};
    for (const auto& c : cases) {
        auto times = thumbnailTimes(c.duration);
        ASSERT_EQ(times.size(), c.count) << c.duration;
        EXPECT_EQ(times[0], 0.0);
        if (times.size() > 1) {
            EXPECT_NEAR(times[1], c.step, 1e-9) << c.duration;
        }
    }
    EXPECT_EQ(thumbnailTimes(std::numeric_limits<double>::quiet_NaN()), std::vector<double>{0.0});
    EXPECT_EQ(thumbStrideFor(14), 1.0);
    EXPECT_EQ(thumbStrideFor(700), 5.0);
    EXPECT_EQ(thumbStrideFor(0), 1.0);
}

// Claims are held per path, so a second claim fails while a different path can still be taken.
TEST(WaveInflightTest, OneHolderPerPathAndWaitersWakeOnRelease) {
    const std::string path = "/tmp/inflight-test.mp4";
    ASSERT_TRUE(WaveInflight::begin(path));
    EXPECT_FALSE(WaveInflight::begin(path));
    EXPECT_TRUE(WaveInflight::begin(path + "x"));
    WaveInflight::end(path + "x");

    auto old = WaveInflight::waitBound();
    // With an hour as the bound, a quick return can only come from the release.
    WaveInflight::setWaitBound(std::chrono::hours(1));
    auto start = std::chrono::steady_clock::now();
    std::thread releaser([&] {
        // The pause gives the main thread time to be waiting before the path is released.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WaveInflight::end(path);
    });
    EXPECT_TRUE(WaveInflight::waitReleased(path));
    releaser.join();
    // Released, not left to the hour-long bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    ASSERT_TRUE(WaveInflight::begin(path));
    WaveInflight::setWaitBound(std::chrono::milliseconds(30));
    EXPECT_FALSE(WaveInflight::waitReleased(path)) << "the bound ends a wait on a holder that never ends";
    WaveInflight::end(path);
    // The bound is shared by the whole process, so it must be restored for code that runs later.
    WaveInflight::setWaitBound(old);
}

}  // namespace
}  // namespace kestrova::editor_model

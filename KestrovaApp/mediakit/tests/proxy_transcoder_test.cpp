/*
 * Checks the making of small proxy copies, from choosing the picture size to the finished file.
 * Each transcoder test generates a source in its own temporary folder, runs the transcoder and
 * then judges the output by probing it or by reading the frame numbers in its pictures. Counting
 * the files in the folder afterwards shows whether a temporary was left behind, so a test must not
 * write other files there without changing the expected count.
 */
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include "mediakit/frame_grabber.hpp"
#include "mediakit/proxy_transcoder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

namespace kestrova::mediakit {
namespace proxy_transcoder_tests {

// The order of a directory listing is unspecified, so the callers here use only the number of
// names.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

TEST(ProxySize, FitsWithinTheBoxKeepingAspectWithEvenSides) {
    struct Case {
        int w, h;
        double aspect;
        int want_w, want_h;
    };
    // An aspect of 0 means that the pixel sides decide. With 16:9 given, 1440x1080 is treated as
    // 1920x1080 and becomes 640x360; by its pixels alone it would be 4:3 and fill 640x480. Even
    // sides matter because the usual H.264 colour format stores colour at half the width and
    // height.
    const Case cases[] = {
        {1920, 1080, 0, 640, 360},      // wide: held by the width
        {1080, 1920, 0, 270, 480},      // tall: held by the height
        {640, 480, 0, 640, 480},        // already fits
        {320, 180, 0, 320, 180},        // never enlarged
        {1440, 1080, 16.0 / 9.0, 640, 360},  // anamorphic: the display aspect counts
        {333, 201, 0, 332, 200},        // odd sides rounded down to even
        {0, 0, 0, 640, 480},            // no size known
    };
    for (const Case& c : cases) {
        const ProxySize size = proxy_size(c.w, c.h, c.aspect);
        EXPECT_EQ(size.width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.want_h) << c.w << "x" << c.h;
    }
}

TEST(ProxyTranscoder, MakesASmallH264AndAacCopyOfTheWholeStretchWithRisingProgress) {
    fixtures::TempDir dir;
    const std::string source = dir.file("big.mp4");
    fixtures::Video video;
    video.width = 1920;
    video.height = 1080;
    video.fps = 10;
    video.seconds = 10;
    video.key_frame_every = 20;
    video.sound = fixtures::Tone{};
    ASSERT_EQ(fixtures::write_video(source, video), "");

    ProxyRequest request;
    request.source = source;
    request.output = dir.file("tlproxy-one.mp4");
    request.start = 0;
    request.duration = 10;
    request.threads = 2;
    std::vector<float> reports;
    // The vector is filled without a lock and read after the call, so this relies on reports
    // coming one at a time and ending before transcode returns.
    auto done = ProxyTranscoder::transcode(request, [&reports](float p) { reports.push_back(p); });
    ASSERT_TRUE(done.has_value()) << done.error().text();

    const fixtures::Probe probe = fixtures::probe(request.output);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.video_codec, "h264");
    EXPECT_EQ(probe.width, 640);
    EXPECT_EQ(probe.height, 360);
    EXPECT_EQ(probe.audio_streams, 1);
    EXPECT_NEAR(probe.duration, 10.0, 0.1);

    ASSERT_FALSE(reports.empty());
    // The last report must be a full 1, so a progress display does not stop just short of the end.
    EXPECT_FLOAT_EQ(reports.back(), 1.0f);
    // Equal neighbours are allowed; progress may pause but not go back.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
    for (float p : reports) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }

    struct stat info {};
    ASSERT_EQ(::stat(request.output.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: reading and writing for the
    // owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the source and the proxy: the writer's temporary is gone.
    EXPECT_EQ(entries(dir.path()).size(), 2u);
}

TEST(ProxyTranscoder, StartsAtTheRequestedPictureAndLastsTheStretch) {
    fixtures::TempDir dir;
    const std::string source = dir.file("numbered.mp4");
    fixtures::Video video;
    video.fps = 5;
    video.seconds = 8;
    // Key frames fall at 0, 2 and 4 s. Starting at 3 s means decoding from frame 10 and dropping
    // frames 10 to 14, so a copy that simply began at the key frame would show frame 10 first.
    video.key_frame_every = 10;  // the stretch starts between two key frames
    ASSERT_EQ(fixtures::write_video(source, video), "");

    ProxyRequest request;
    request.source = source;
    request.output = dir.file("part.mp4");
    request.start = 3;
    request.duration = 2;
    ASSERT_TRUE(ProxyTranscoder::transcode(request).has_value());

    EXPECT_NEAR(fixtures::probe(request.output).duration, 2.0, 0.1);
    auto grabber = FrameGrabber::open(request.output);
    ASSERT_TRUE(grabber.has_value());
    auto first = grabber->grab(0, QSize(320, 180), Tolerance::unlimited());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(fixtures::frame_number(*first), 15);  // 3 s at 5 pictures a second
    // Two seconds hold frames 15 to 24. Frame 24 is shown at (24 - 15) / 5 = 1.8 s of the copy,
    // just within 0.1 s of the request, while frame 23 at 1.6 s is not.
    auto last = grabber->grab(1.9, QSize(320, 180), Tolerance{0.1, 0.1});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(fixtures::frame_number(*last), 24);
}

TEST(ProxyTranscoder, LeavesNothingBehindWhenItFails) {
    fixtures::TempDir dir;
    const std::string junk = dir.file("junk.mp4");
    ASSERT_TRUE(fixtures::write_bytes(junk, std::string(4096, 'x')));
    const std::string sound = dir.file("sound.m4a");
    ASSERT_EQ(fixtures::write_sound(sound, fixtures::Sound{}), "");
    const std::string good = dir.file("good.mp4");
    ASSERT_EQ(fixtures::write_video(good, fixtures::Video{}), "");

    struct Case {
        std::string source;
        bool cancel;
    };
    // The cases fail at different stages: at the path check, when looking for a track, when
    // reading the data, or by the cancel flag with a source that would otherwise work.
    const Case cases[] = {
        {junk, false},                 // not decodable
        {sound, false},                // no picture
        {dir.file("missing.mp4"), false},
        {"relative.mp4", false},       // refused by the gate
        {good, true},                  // cancelled
    };
    for (const Case& c : cases) {
        ProxyRequest request;
        request.source = c.source;
        request.output = dir.file("proxy.mp4");
        request.duration = 1;
        // For the last case the flag is already set before the call, so the result does not depend
        // on timing.
        auto cancel = std::make_shared<std::atomic<bool>>(c.cancel);
        EXPECT_FALSE(ProxyTranscoder::transcode(request, {}, cancel).has_value()) << c.source;
        EXPECT_FALSE(std::filesystem::exists(request.output)) << c.source;
        // The three files are the sources written above. A fourth would be an output or a
        // temporary left by this case or an earlier one.
        EXPECT_EQ(entries(dir.path()).size(), 3u) << c.source;
    }
}

}  // namespace proxy_transcoder_tests
}  // namespace kestrova::mediakit

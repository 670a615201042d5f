/*
 * Checks media reading from the path check up to decoded pictures and sound, against small
 * generated files whose right answers follow from arithmetic. The MediaKit suite writes its clips
 * once into a shared temporary folder, and its tests then open them by name. Pictures carry their
 * frame number, so a test can tell which instant was decoded, not just that a picture came back.
 * Results are asserted to hold a value before they are used, because a failed open carries an
 * error instead. A stop request outlives a single call, so the test that makes one also clears it.
 */
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include "mediakit/audio_pcm_reader.hpp"
#include "mediakit/decode_control.hpp"
#include "mediakit/frame_grabber.hpp"
#include "mediakit/image_file.hpp"
#include "mediakit/media_file.hpp"
#include "mediakit/media_path.hpp"
#include "ve_core/log.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <QColor>

#include <cmath>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace kestrova::mediakit {
namespace {

using fixtures::Picture;
using fixtures::Sound;
using fixtures::SoundFile;
using fixtures::Tone;
using fixtures::Video;

// Fixtures shared by every test of this file, written once.
class MediaKit : public ::testing::Test {
protected:
    // Runs once before the suite's first test. An ASSERT leaves this function at the first failed
    // write, so the clips after it would not exist; look at the first failure when many tests fail
    // together.
    static void SetUpTestSuite() {
        dir = new fixtures::TempDir();
        Video full_hd;
        full_hd.width = 1920;
        full_hd.height = 1080;
        full_hd.seconds = 14;
        full_hd.sound = Tone{};
        full_hd.sound->level = 0.5;
        ASSERT_EQ(fixtures::write_video(path("clip14.mp4"), full_hd), "");
        // Key frames are 100 frames apart at 10 frames a second, so they fall at 0, 10 and 20 s.
        // Most whole seconds are then further than 1.5 s from a key frame, which the tolerance
        // test depends on.
        Video sparse;
        sparse.fps = 10;
        sparse.seconds = 25;
        sparse.key_frame_every = 100;
        ASSERT_EQ(fixtures::write_video(path("sparse.mp4"), sparse), "");
        // Has no sound, so it also serves as the file without an audio track. The two colours show
        // which way the picture was turned.
        Video rotated;
        rotated.seconds = 1;
        rotated.picture = Picture::LeftRedRightBlue;
        rotated.rotation_cw = 90;
        ASSERT_EQ(fixtures::write_video(path("rotated.mp4"), rotated), "");
        Sound wav;
        wav.file = SoundFile::Wav;
        wav.tone.level = 0.5;
        wav.seconds = 3;
        ASSERT_EQ(fixtures::write_sound(path("tone.wav"), wav), "");
        Sound adts;
        adts.file = SoundFile::Adts;
        adts.seconds = 2;
        ASSERT_EQ(fixtures::write_sound(path("tone.aac"), adts), "");
        Sound mp3;
        mp3.file = SoundFile::Mp3;
        mp3.seconds = 2;
        // The embedded picture can look like a video stream to a demuxer; the tests expect it not
        // to count as one.
        mp3.cover_art = true;
        ASSERT_EQ(fixtures::write_sound(path("cover.mp3"), mp3), "");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Dereferences dir, so it may be called only between the suite's set-up and tear-down.
    static std::string path(const std::string& name) { return dir->file(name); }
    static fixtures::TempDir* dir;
};
fixtures::TempDir* MediaKit::dir = nullptr;

TEST(MediaError, EachKindHasItsText) {
    // The loop checks just the kinds listed here, so a new kind needs its own row.
    const std::pair<MediaErrorKind, std::string_view> cases[] = {
        {MediaErrorKind::NotAbsolutePath, "not an absolute path"},
        {MediaErrorKind::NotRegularFile, "not a regular file"},
        {MediaErrorKind::CannotOpen, "cannot open media file"},
        {MediaErrorKind::NoAudioTrack, "no audio track"},
        {MediaErrorKind::NoVideoTrack, "no video track"},
        {MediaErrorKind::CannotDecode, "cannot decode"},
        {MediaErrorKind::CannotEncode, "cannot encode"},
        {MediaErrorKind::NoEncoder, "no encoder for this format in the media libraries"},
        {MediaErrorKind::CannotWrite, "cannot write file"},
        {MediaErrorKind::Cancelled, "cancelled"},
    };
    for (auto [kind, text] : cases) EXPECT_EQ(MediaError{kind}.text(), text);
}

TEST(MediaError, AKnownSystemErrorNamesItsCause) {
    // The message is the kind's text, then a plain cause, then the system's own words in brackets.
    EXPECT_EQ((MediaError{MediaErrorKind::CannotWrite, ENOSPC}.message()),
              "cannot write file: the disk is full (No space left on device)");
    EXPECT_EQ((MediaError{MediaErrorKind::CannotWrite, EACCES}.message()),
              "cannot write file: permission to a file was denied (Permission denied)");
    // EINVAL gets no cause of its own, so the message falls back to the kind's text, the same as
    // when no error number is given.
    EXPECT_EQ((MediaError{MediaErrorKind::CannotWrite, EINVAL}.message()), "cannot write file");
    EXPECT_EQ((MediaError{MediaErrorKind::CannotWrite}.message()), "cannot write file");
}

TEST(MediaPath, OnlyAbsolutePathsToRegularFilesPass) {
    fixtures::TempDir dir;
    ASSERT_TRUE(fixtures::write_bytes(dir.file("a.mp4"), "x"));
    // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to
    // be judged before any such open.
    ASSERT_EQ(::mkfifo(dir.file("pipe.mp4").c_str(), 0600), 0);
    // The link passes below because its target is a regular file: the check looks at what the link
    // leads to.
    std::filesystem::create_symlink(dir.file("a.mp4"), dir.path() / "link.mp4");
    struct Case {
        std::string path;
        std::optional<MediaErrorKind> error;
    };
    // The "concat:" row holds an absolute path behind a protocol prefix and still counts as not
    // absolute, as the string does not begin with a slash. A missing file is reported as
    // NotRegularFile, not CannotOpen, and so are a folder, a FIFO and a device.
    const Case cases[] = {
        {dir.file("a.mp4"), std::nullopt},
        {dir.file("link.mp4"), std::nullopt},
        {"a.mp4", MediaErrorKind::NotAbsolutePath},
        {"concat:" + dir.file("a.mp4"), MediaErrorKind::NotAbsolutePath},
        {"", MediaErrorKind::NotAbsolutePath},
        {dir.path().string(), MediaErrorKind::NotRegularFile},
        {dir.file("pipe.mp4"), MediaErrorKind::NotRegularFile},
        {dir.file("missing.mp4"), MediaErrorKind::NotRegularFile},
        {"/dev/null", MediaErrorKind::NotRegularFile},
    };
    for (const auto& c : cases) {
        auto result = check_media_path(c.path);
        if (c.error) {
            // Must stop here on failure, since the next line reads the error of a result that
            // would hold none.
            ASSERT_FALSE(result.has_value()) << c.path;
            EXPECT_EQ(result.error().kind, *c.error) << c.path;
        } else {
            EXPECT_TRUE(result.has_value()) << c.path;
        }
    }
}

TEST_F(MediaKit, ReadsDurationAndTracks) {
    auto clip = MediaFile::open(path("clip14.mp4"));
    ASSERT_TRUE(clip.has_value());
    EXPECT_NEAR(clip->duration(), 14.0, 0.05);
    EXPECT_EQ(clip->video_track_count(), 1);
    EXPECT_EQ(clip->audio_track_count(), 1);
    auto video = clip->video_track();
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->width, 1920);
    EXPECT_EQ(video->height, 1080);
    // 1920 / 1080 is exactly 16:9, so the margin only has to absorb floating-point rounding.
    EXPECT_NEAR(video->display_aspect, 16.0 / 9.0, 1e-9);
    EXPECT_EQ(video->rotation_cw, 0);

    auto rotated = MediaFile::open(path("rotated.mp4"));
    ASSERT_TRUE(rotated.has_value());
    EXPECT_EQ(rotated->video_track()->rotation_cw, 90);
    EXPECT_EQ(rotated->audio_track_count(), 0);

    auto mp3 = MediaFile::open(path("cover.mp3"));
    ASSERT_TRUE(mp3.has_value());
    EXPECT_EQ(mp3->video_track_count(), 0) << "cover art is not a video track";
    EXPECT_EQ(mp3->audio_track_count(), 1);
    EXPECT_NEAR(mp3->duration(), 2.0, 0.1);
}

// Each container and codec the editor reads, through the kit's own readers: the
// tracks, the length, a decoded picture of the right frame and all of the sound.
TEST(MediaKitSamples, EachContainerAndCodecOpensAndDecodes) {
    fixtures::TempDir dir;
    for (const auto& sample : fixtures::samples()) {
        SCOPED_TRACE(sample.name);
        const std::string file = dir.file(sample.name);
        ASSERT_EQ(fixtures::write_sample(file, sample), "");
        auto media = MediaFile::open(file);
        ASSERT_TRUE(media.has_value());
        // The margin is wide because lossy sound codecs work in whole frames, which can make a
        // one-second file slightly longer or shorter.
        EXPECT_NEAR(media->duration(), 1.0, 0.15);
        // A sample without video is a sound file and so has sound; one with video has it only if
        // its description asks for it.
        const bool sound = !sample.video || sample.video->sound.has_value();
        EXPECT_EQ(media->audio_track_count(), sound ? 1 : 0);
        EXPECT_EQ(media->video_track_count(), sample.video ? 1 : 0);
        if (sample.video) {
            EXPECT_EQ(media->video_track()->rotation_cw, sample.video->rotation_cw);
            auto grabber = FrameGrabber::open(file);
            ASSERT_TRUE(grabber.has_value());
            // Frame 2 belongs at 0.4 s, which makes 5 frames a second. Its neighbours at 0.2 and
            // 0.6 s lie outside the 0.05 s tolerance, so returning a nearby key frame instead
            // would not do.
            auto picture = grabber->grab(0.4, {112, 112}, {0.05, 0.05});
            ASSERT_TRUE(picture.has_value());
            // The frame number is read only from unrotated samples. For a rotated one the test
            // looks at the shape: taller than wide means the turn was applied before fitting.
            if (sample.video->rotation_cw == 0) EXPECT_EQ(fixtures::frame_number(*picture), 2);
            else EXPECT_EQ(picture->size(), QSize(64, 112)) << "shown upright";
        }
        if (sound) {
            auto reader = AudioPcmReader::open(file, 8000);
            ASSERT_TRUE(reader.has_value());
            std::vector<float> block;
            PcmStatus status;
            // The blocks themselves are not needed here; the loop runs the reader to its end so
            // that the last status and the sample count can be checked.
            while ((status = reader->read(block)) == PcmStatus::Block) {
            }
            EXPECT_EQ(status, PcmStatus::Finished);
            // One second at 8000 samples a second, give or take a tenth.
            EXPECT_NEAR(static_cast<double>(reader->samples_read()), 8000, 800);
        }
    }
}

TEST_F(MediaKit, PosterIsUprightAndFitted) {
    auto grabber = FrameGrabber::open(path("clip14.mp4"));
    ASSERT_TRUE(grabber.has_value());
    // With no limit on the distance any picture would be within tolerance, so the frame number
    // below pins the answer to the first one. The width sets the scale: 320 / 1920 = 1/6, and 1080
    // / 6 = 180.
    auto poster = grabber->grab(0, {320, 320}, Tolerance::unlimited());
    ASSERT_TRUE(poster.has_value());
    EXPECT_EQ(poster->size(), QSize(320, 180));
    EXPECT_EQ(fixtures::frame_number(*poster), 0);

    auto turned = FrameGrabber::open(path("rotated.mp4"));
    ASSERT_TRUE(turned.has_value());
    auto upright = turned->grab(0, {320, 320}, Tolerance::unlimited());
    ASSERT_TRUE(upright.has_value());
    // Asserted, not just expected, because the pixel positions below are valid only in a picture
    // of this size.
    ASSERT_EQ(upright->size(), QSize(180, 320));
    // A quarter turn clockwise brings the left side to the top, so red must be above blue. The two
    // points lie in the middle of the upper and lower halves, away from the colour edge, and the
    // limits leave room for lossy coding.
    QColor top = upright->pixelColor(90, 80);
    QColor bottom = upright->pixelColor(90, 240);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}

TEST_F(MediaKit, BatchDecodesForwardAndReportsRequestedTimes) {
    auto grabber = FrameGrabber::open(path("clip14.mp4"));
    ASSERT_TRUE(grabber.has_value());
    std::vector<GrabbedFrame> got;
    // Given out of order; answered in ascending time.
    grabber->grab_batch({3, 0, 1.0000001, 2}, {160, 90}, {1.5, 1.5}, [&](GrabbedFrame f) { got.push_back(std::move(f)); });
    // Asserted so that the loop cannot index past the four expected times.
    ASSERT_EQ(got.size(), 4u);
    // The request for 1.0000001 has to come back as 1: EXPECT_DOUBLE_EQ allows a few units in the
    // last place, far less than that difference, so the reported time is a rounded one.
    const double expected_times[] = {0, 1, 2, 3};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].requested, expected_times[i]);
        ASSERT_TRUE(got[i].image.has_value());
        EXPECT_EQ(got[i].image->size(), QSize(160, 90));
        // Key frames every second: each lands exactly on its time.
        EXPECT_EQ(fixtures::frame_number(*got[i].image), static_cast<int>(expected_times[i] * 5));
    }
}

// Asks for 25 whole seconds of a clip with key frames at 0, 10 and 20 s. At 5 s the nearest key
// frame is 5 s away, so an answer within 1.5 s needs decoding on from a key frame.
TEST_F(MediaKit, FramesStayWithinToleranceBetweenDistantKeyFrames) {
    auto grabber = FrameGrabber::open(path("sparse.mp4"));
    ASSERT_TRUE(grabber.has_value());
    std::vector<double> times;
    for (int t = 0; t < 25; ++t) times.push_back(t);
    int answered = 0;
    grabber->grab_batch(times, {160, 90}, {1.5, 1.5}, [&](GrabbedFrame f) {
        // Inside the callback an ASSERT leaves only the callback, not the test. The frame is then
        // not counted, and the total after the batch shows it as well.
        ASSERT_TRUE(f.image.has_value()) << f.requested;
        // Turns the frame number back into seconds: at 10 frames a second, frame 37 is 3.7 s.
        double shown = fixtures::frame_number(*f.image) / 10.0;
        EXPECT_LE(std::abs(shown - f.requested), 1.5) << f.requested;
        ++answered;
    });
    EXPECT_EQ(answered, 25);
    // A lone request far from a key frame gives the same rule.
    auto single = grabber->grab(17, {160, 90}, {1.5, 1.5});
    ASSERT_TRUE(single.has_value());
    // The key frames around 17 s are at 10 and 20 s, both outside the tolerance, so a frame from
    // 15.5 to 18.5 s has to be reached by decoding forward.
    EXPECT_LE(std::abs(fixtures::frame_number(*single) / 10.0 - 17), 1.5);
}

TEST_F(MediaKit, TimesPastTheEndFail) {
    auto grabber = FrameGrabber::open(path("clip14.mp4"));
    ASSERT_TRUE(grabber.has_value());
    // 30 s is 16 s past the end of the clip, far beyond the tolerance, so the last frame must not
    // be given as an answer.
    EXPECT_FALSE(grabber->grab(30, {160, 90}, {1.5, 1.5}).has_value());
    // Comparisons with NaN are false, so a plain "later than the end" check would let it through;
    // it must be refused too.
    EXPECT_FALSE(grabber->grab(std::nan(""), {160, 90}, {1.5, 1.5}).has_value());
    // The grabber still works after a failure.
    auto again = grabber->grab(5, {160, 90}, {1.5, 1.5});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(fixtures::frame_number(*again), 25);
}

TEST(FitWithin, KeepsAspectAndNeverEnlarges) {
    struct Case {
        QSize source, bounds, expected;
    };
    // The smaller of the two scales wins. For 640x480 in 160x90 they are 0.25 and 0.1875, giving
    // 120x90. Sides are rounded, so 180 x 90 / 320 = 50.6 becomes 51, and a side that would round
    // to 0 stays at 1, as with 10000x1. An empty source gives a default QSize, which is invalid,
    // not 0x0.
    const Case cases[] = {
        {{1920, 1080}, {160, 90}, {160, 90}},
        {{640, 480}, {160, 90}, {120, 90}},
        {{180, 320}, {160, 90}, {51, 90}},
        {{1920, 1080}, {320, 320}, {320, 180}},
        {{100, 50}, {160, 90}, {100, 50}},
        {{10000, 1}, {160, 90}, {160, 1}},
        {{0, 10}, {160, 90}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_within(c.source, c.bounds), c.expected) << c.source.width() << "x" << c.source.height();
}

TEST_F(MediaKit, PcmIsMonoAtTheRequestedRateAndKeepsTheLevel) {
    auto reader = AudioPcmReader::open(path("tone.wav"), 8000);
    ASSERT_TRUE(reader.has_value());
    std::vector<float> block;
    std::vector<float> all;
    PcmStatus status;
    while ((status = reader->read(block)) == PcmStatus::Block) all.insert(all.end(), block.begin(), block.end());
    EXPECT_EQ(status, PcmStatus::Finished);
    // Reading on after the end has to repeat Finished, so a caller that asks once too often gets
    // neither a failure nor old data.
    EXPECT_EQ(reader->read(block), PcmStatus::Finished);
    // 3 s at 8000 a second is 24000 samples, and 80 of them are 10 ms.
    EXPECT_NEAR(static_cast<double>(all.size()), 3 * 8000, 80);
    EXPECT_EQ(reader->samples_read(), static_cast<std::int64_t>(all.size()));
    ASSERT_TRUE(reader->declared_duration().has_value());
    EXPECT_NEAR(*reader->declared_duration(), 3.0, 0.01);
    float peak = 0;
    // Leaves out 800 samples, a tenth of a second, at each end, where resampling can disturb the
    // level. Writing i + 800 < size instead of size - 800 avoids unsigned wrap-around when little
    // was read.
    for (std::size_t i = 800; i + 800 < all.size(); ++i) peak = std::max(peak, std::abs(all[i]));
    EXPECT_NEAR(peak, 0.5, 0.01) << "the mean of equal channels keeps their level";
}

TEST_F(MediaKit, StereoPcmPlaysMonoOnBothSidesAndKeepsStereoSides) {
    // A mono file, and the stereo tone (sides of different levels are the export tests' case).
    Sound mono;
    mono.file = SoundFile::Wav;
    // The same rate as the reader asks for below, with one channel, so the reader has to fill the
    // second side itself.
    mono.tone = Tone{440, 0.5, 48000, 1};
    mono.seconds = 1;
    ASSERT_EQ(fixtures::write_sound(path("mono.wav"), mono), "");
    struct Case {
        const char* file;
        double left, right;  // peaks expected on each side
    };
    for (const Case c : {Case{"mono.wav", 0.5, 0.5}, Case{"tone.wav", 0.5, 0.5}}) {
        SCOPED_TRACE(c.file);
        auto reader = AudioPcmReader::open(path(c.file), 48000, PcmLayout::Stereo);
        ASSERT_TRUE(reader.has_value());
        std::vector<float> block;
        std::vector<float> all;
        while (reader->read(block) == PcmStatus::Block) all.insert(all.end(), block.begin(), block.end());
        // Samples are interleaved left, right, left, right, so an odd count would mean a torn
        // frame.
        ASSERT_EQ(all.size() % 2, 0u);
        EXPECT_EQ(reader->samples_read(), static_cast<std::int64_t>(all.size() / 2)) << "frames, not samples";
        // Expects 48000 frames for the mono file and 144000 for the three-second tone, within 10
        // ms. The name is compared as a std::string because comparing two char pointers would
        // compare addresses.
        EXPECT_NEAR(static_cast<double>(reader->samples_read()), 48000.0 * mono.seconds * (c.file == std::string("tone.wav") ? 3 : 1), 480);
        float left = 0, right = 0;
        // Starts at an even index and steps by two, so i is the left sample and i + 1 the right
        // one. The 4800 values left out at each end are 2400 frames, or 50 ms.
        for (std::size_t i = 4800; i + 4800 < all.size(); i += 2) {
            left = std::max(left, std::abs(all[i]));
            right = std::max(right, std::abs(all[i + 1]));
        }
        EXPECT_NEAR(left, c.left, 0.01);
        EXPECT_NEAR(right, c.right, 0.01);
    }
}

TEST_F(MediaKit, PcmNeedsAnAudioTrack) {
    auto reader = AudioPcmReader::open(path("rotated.mp4"), 8000);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().kind, MediaErrorKind::NoAudioTrack);
    auto grabber = FrameGrabber::open(path("tone.aac"));
    ASSERT_FALSE(grabber.has_value());
    EXPECT_EQ(grabber.error().kind, MediaErrorKind::NoVideoTrack);
    // The file does hold an embedded picture, yet the grabber has to refuse it with the same error
    // as a file of plain sound.
    auto cover = FrameGrabber::open(path("cover.mp3"));
    ASSERT_FALSE(cover.has_value());
    EXPECT_EQ(cover.error().kind, MediaErrorKind::NoVideoTrack);
}

TEST_F(MediaKit, StopRequestEndsReadingAsFailed) {
    auto reader = AudioPcmReader::open(path("tone.wav"), 8000);
    ASSERT_TRUE(reader.has_value());
    std::vector<float> block;
    // Takes one block first so that the stop arrives in the middle of reading, not before it has
    // begun.
    ASSERT_EQ(reader->read(block), PcmStatus::Block);
    request_stop();
    PcmStatus status;
    // Blocks may still arrive after the request; what counts is that the loop ends, and ends as
    // Failed, not Finished, so a stopped read is not taken for a complete one.
    while ((status = reader->read(block)) == PcmStatus::Block) {
    }
    // The request names no reader, so it is not tied to this one. Without clearing it, it could
    // stop the reads of later tests in the same process.
    clear_stop_request();
    EXPECT_EQ(status, PcmStatus::Failed);
}

TEST_F(MediaKit, DecodersAreCounted) {
    // Compared with a starting value because earlier tests in the same process may have opened
    // decoders already.
    auto before = decoders_opened();
    ASSERT_TRUE(FrameGrabber::open(path("clip14.mp4")).has_value());
    ASSERT_TRUE(AudioPcmReader::open(path("tone.wav"), 8000).has_value());
    // Both objects are temporaries and gone by now, so the count is of decoders ever opened, not
    // of those still open.
    EXPECT_EQ(decoders_opened(), before + 2);
    ASSERT_TRUE(MediaFile::open(path("clip14.mp4")).has_value());
    // Unchanged, because MediaFile reads duration and tracks without opening a decoder.
    EXPECT_EQ(decoders_opened(), before + 2);
}

// Damaged, hostile and odd inputs: every open either fails or reports nothing, and
// none of them blocks or crashes.
TEST_F(MediaKit, BadInputsGiveNothing) {
    fixtures::TempDir bad;
    ASSERT_TRUE(fixtures::write_bytes(bad.file("empty.mp4"), ""));
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    ASSERT_TRUE(fixtures::write_bytes(bad.file("random.mp4"), noise));
    ASSERT_TRUE(fixtures::write_bytes(bad.file("text.mov"), "this is not a movie\n"));
    std::string whole = fixtures::read_bytes(path("clip14.mp4"));
    // Half of the file loses the index at its end, without which an MP4 reader cannot find the
    // samples.
    ASSERT_TRUE(fixtures::write_bytes(bad.file("cut.mp4"), whole.substr(0, whole.size() / 2)));
    std::filesystem::create_directory(bad.path() / "folder.mp4");
    ASSERT_EQ(::mkfifo(bad.file("fifo.mp4").c_str(), 0600), 0);
    ASSERT_TRUE(fixtures::write_bytes(bad.file("list.txt"), "#EXTM3U\n"));
    // The playlist points to a sound file that really exists and plays, under an .mp4 name. A
    // reader that goes by content and follows the list would therefore succeed, which is what the
    // checks below rule out.
    std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3.0,\n" + path("tone.wav") + "\n#EXT-X-ENDLIST\n";
    ASSERT_TRUE(fixtures::write_bytes(bad.file("playlist.mp4"), hls));
    const std::string inputs[] = {bad.file("empty.mp4"),  bad.file("random.mp4"),  bad.file("text.mov"),
                                  bad.file("cut.mp4"),    bad.file("folder.mp4"),  bad.file("fifo.mp4"),
                                  bad.file("playlist.mp4"), "relative.mp4",         "concat:" + path("tone.wav")};
    for (const auto& input : inputs) {
        auto file = MediaFile::open(input);
        // Opening may succeed for some of these inputs, as long as no length is claimed.
        if (file.has_value()) {
            EXPECT_EQ(file->duration(), 0.0) << input;
        }
        EXPECT_FALSE(AudioPcmReader::open(input, 8000).has_value()) << input;
        auto grabber = FrameGrabber::open(input);
        // The grabber may open too, but it must not produce a picture, even with unlimited
        // tolerance.
        if (grabber.has_value()) {
            EXPECT_FALSE(grabber->grab(0, {320, 320}, Tolerance::unlimited()).has_value()) << input;
        }
        EXPECT_FALSE(ImageFile::read(input).has_value()) << input;
    }
}

TEST_F(MediaKit, DecoderMessagesGoToTheKitLoggerAtDebugLevel) {
    fixtures::TempDir bad;
    std::string whole = fixtures::read_bytes(path("clip14.mp4"));
    ASSERT_TRUE(fixtures::write_bytes(bad.file("cut.mp4"), whole.substr(0, whole.size() / 2)));
    // Lets debug messages of this target through; it comes before the open whose messages are
    // wanted.
    ve_core::log::set_levels("kestrova::mediakit=debug");
    {
        // Lives only in this inner block, so capturing ends before the levels are changed again.
        ve_core::log::Capture capture;
        EXPECT_FALSE(MediaFile::open(bad.file("cut.mp4")).has_value());
        bool found = false;
        for (const auto& record : capture.records()) {
            // Target, level and text have to match in the same record; FFmpeg's own message proves
            // that the decoder library's output was routed here.
            if (record.target == "kestrova::mediakit" && record.level == spdlog::level::debug &&
                record.message.find("moov atom not found") != std::string::npos) {
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
    ve_core::log::set_levels("");
}

TEST(ImageFileTest, LargeImagesAreScaledToFitAndSmallOnesKept) {
    fixtures::TempDir dir;
    QImage big(4000, 1000, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(QString::fromStdString(dir.file("big.png"))));
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(QString::fromStdString(dir.file("small.jpg"))));
    auto read_big = ImageFile::read(dir.file("big.png"));
    ASSERT_TRUE(read_big.has_value());
    // The width sets the scale: 1280 / 4000 = 0.32, and 1000 x 0.32 = 320.
    EXPECT_EQ(read_big->size(), QSize(1280, 320));
    auto read_small = ImageFile::read(dir.file("small.jpg"));
    ASSERT_TRUE(read_small.has_value());
    EXPECT_EQ(read_small->size(), QSize(300, 200));
    // Begins with the genuine PNG signature, so recognising the format works and the failure has
    // to come from decoding.
    ASSERT_TRUE(fixtures::write_bytes(dir.file("broken.png"), "\x89PNG\r\n\x1a\nbroken"));
    EXPECT_FALSE(ImageFile::read(dir.file("broken.png")).has_value());
}

}  // namespace
}  // namespace kestrova::mediakit

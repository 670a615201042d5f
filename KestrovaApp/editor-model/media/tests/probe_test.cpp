/*
 * Tests the probe functions against real media files, and checks which frame was picked by reading
 * the number each frame carries. The files are written once for the suite, but every test has an
 * empty cache of its own, so its first probe of a video decodes. The tests call probe() directly;
 * only those that look at partial strips have to run the main thread's queue.
 */
#include "editor_media/media_probes.hpp"
#include "media_fixtures.hpp"
#include "media_test_support.hpp"
#include "mediakit/decode_control.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <gtest/gtest.h>

#include <QColor>

#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace kestrova::editor_model {
namespace {

namespace fx = kestrova::mediakit::fixtures;
using testing::fileUrl;

// Clips whose frames carry their number, written once for the whole suite.
class Probes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new fx::TempDir();
        auto video = [](int w, int h, int fps, double seconds, int key_every) {
            fx::Video v;
            v.width = w;
            v.height = h;
            v.fps = fps;
            v.seconds = seconds;
            v.key_frame_every = key_every;
            return v;
        };
        fx::Video fullHd = video(1920, 1080, 2, 14, 2);
        fullHd.sound = fx::Tone{};
        ASSERT_EQ(fx::write_video(path("clip14.mp4"), fullHd), "");
        ASSERT_EQ(fx::write_video(path("long700.mp4"), video(160, 90, 1, 700, 1)), "");
        ASSERT_EQ(fx::write_video(path("short.mp4"), video(320, 180, 10, 0.5, 10)), "");
        ASSERT_EQ(fx::write_video(path("vga.mp4"), video(640, 480, 2, 2, 2)), "");
        // 4 frames a second with a key frame every 40 puts the key frames 10 s apart.
        ASSERT_EQ(fx::write_video(path("sparse.mp4"), video(320, 180, 4, 30, 40)), "");
        fx::Video rotated = video(320, 180, 2, 2, 2);
        rotated.picture = fx::Picture::LeftRedRightBlue;
        // Stored as 320 by 180 with a quarter turn, so it should be shown as 180 by 320.
        rotated.rotation_cw = 90;
        ASSERT_EQ(fx::write_video(path("rotated.mp4"), rotated), "");
        fx::Sound aac;
        aac.file = fx::SoundFile::Adts;
        ASSERT_EQ(fx::write_sound(path("tone.aac"), aac), "");
        fx::Sound mp3;
        mp3.file = fx::SoundFile::Mp3;
        mp3.cover_art = true;
        ASSERT_EQ(fx::write_sound(path("cover.mp3"), mp3), "");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string& name) { return dir->file(name); }
    static QUrl url(const std::string& name) { return fileUrl(path(name)); }
    static fx::TempDir* dir;

    testing::PrivateCache cache;
};
fx::TempDir* Probes::dir = nullptr;

// Turns a strip into frame numbers, so that order and timing can be compared as plain integers.
std::vector<int> numbers(const std::vector<QImage>& strip) {
    std::vector<int> out;
    for (const auto& image : strip) out.push_back(fx::frame_number(image));
    return out;
}

// The poster is the first frame, scaled from 1920x1080 to 320x180. Sound files have none, even
// with cover art inside.
TEST_F(Probes, DurationAndPoster) {
    EXPECT_NEAR(quickDuration(url("clip14.mp4")), 14.0, 0.05);
    auto poster = posterFrame(url("clip14.mp4"));
    ASSERT_TRUE(poster.has_value());
    EXPECT_EQ(poster->size(), QSize(320, 180));
    EXPECT_EQ(fx::frame_number(*poster), 0);
    EXPECT_FALSE(posterFrame(url("tone.aac")).has_value());
    EXPECT_FALSE(posterFrame(url("cover.mp3")).has_value()) << "cover art is no poster";

    auto upright = posterFrame(url("rotated.mp4"));
    ASSERT_TRUE(upright.has_value());
    ASSERT_EQ(upright->size(), QSize(180, 320));
    // A clockwise quarter turn brings the left half to the top, so red is expected in the upper
    // half and blue in the lower.
    EXPECT_GT(QColor(upright->pixel(90, 80)).red(), 200);
    EXPECT_GT(QColor(upright->pixel(90, 240)).blue(), 200);
}

// Every input must come back as a zero duration, no poster and an empty probe, also with the
// waveform asked for, so that each opener meets each bad file.
TEST_F(Probes, BadInputsGiveNoDurationAndNoPoster) {
    fx::TempDir bad;
    ASSERT_TRUE(fx::write_bytes(bad.file("empty.mp4"), ""));
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(11);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    ASSERT_TRUE(fx::write_bytes(bad.file("random.mp4"), noise));
    ASSERT_TRUE(fx::write_bytes(bad.file("text.mov"), "plain text, not a movie"));
    std::string whole = fx::read_bytes(path("clip14.mp4"));
    ASSERT_TRUE(fx::write_bytes(bad.file("cut.mp4"), whole.substr(0, whole.size() / 2)));
    std::filesystem::create_directory(bad.path() / "folder.mp4");
    // A plain read-only open of a named pipe blocks until a writer appears, and there is none
    // here; the test can only end if the openers don't wait.
    ASSERT_EQ(::mkfifo(bad.file("fifo.mp4").c_str(), 0600), 0);
    const QUrl inputs[] = {fileUrl(bad.file("empty.mp4")),  fileUrl(bad.file("random.mp4")),
                           fileUrl(bad.file("text.mov")),   fileUrl(bad.file("cut.mp4")),
                           fileUrl(bad.file("folder.mp4")), fileUrl(bad.file("fifo.mp4")),
                           QUrl::fromLocalFile("relative/clip.mp4"), QUrl("concat:" + QString::fromStdString(path("clip14.mp4")))};
    for (const auto& input : inputs) {
        EXPECT_EQ(quickDuration(input), 0.0) << input.toString().toStdString();
        EXPECT_FALSE(posterFrame(input).has_value()) << input.toString().toStdString();
        ProbeResult r = probe(input, MediaKind::video, true);
        EXPECT_EQ(r.duration, 0.0);
        EXPECT_TRUE(r.thumbs.empty());
        EXPECT_TRUE(r.waveform.empty());
    }
}

// At 2 frames a second, second s shows frame 2s, so the strip reads 0, 2 up to 26. The sound flag
// is set although no waveform was asked for, because it comes from the track count.
TEST_F(Probes, StripsOfOneSecondStrideShowEachSecond) {
    ProbeResult r = probe(url("clip14.mp4"), MediaKind::video, false);
    EXPECT_NEAR(r.duration, 14, 0.05);
    EXPECT_TRUE(r.hasAudio);
    EXPECT_EQ(thumbStrideFor(r.duration), 1.0);
    ASSERT_EQ(r.thumbs.size(), 14u);
    std::vector<int> expected;
    for (int s = 0; s < 14; ++s) expected.push_back(s * 2);
    EXPECT_EQ(numbers(r.thumbs), expected);
    EXPECT_EQ(r.thumbs[0].size(), QSize(160, 90));
}

// 700 s over 140 thumbnails is a stride of 5 s, and at one frame a second thumbnail i shows frame
// 5i.
TEST_F(Probes, LongClipGets140ThumbnailsAndPartials) {
    std::vector<std::size_t> partials;
    std::vector<bool> ordered;
    ProbeResult r = probe(url("long700.mp4"), MediaKind::video, false, [&](std::vector<QImage> strip) {
        partials.push_back(strip.size());
        auto n = numbers(strip);
        ordered.push_back(std::is_sorted(n.begin(), n.end()));
    });
    EXPECT_EQ(thumbStrideFor(r.duration), 5.0);
    ASSERT_EQ(r.thumbs.size(), 140u);
    auto n = numbers(r.thumbs);
    for (std::size_t i = 0; i < n.size(); ++i) EXPECT_EQ(n[i], static_cast<int>(i * 5)) << i;
    // Partials are posted to the main thread, so the queue has to run before they can be counted.
    // There is one after the first frame and one after each twelfth: 1, 12, 24 up to 132, which
    // makes 12; the next would be at 144, beyond the 140 frames.
    ASSERT_TRUE(testing::pumpUntil([&] { return partials.size() == 12; }));
    std::vector<std::size_t> expected{1};
    for (std::size_t k = 12; k <= 132; k += 12) expected.push_back(k);
    EXPECT_EQ(partials, expected);
    for (bool b : ordered) EXPECT_TRUE(b);
}

// Half a second is less than one stride and leaves only time 0. Pictures are fitted into 160x90
// with their shape kept: 640x480 becomes 120x90, and the turned 180x320 becomes 90 high and about
// 50.6 wide.
TEST_F(Probes, ShortClipAndSizes) {
    ProbeResult r = probe(url("short.mp4"), MediaKind::video, false);
    ASSERT_EQ(r.thumbs.size(), 1u);
    EXPECT_EQ(fx::frame_number(r.thumbs[0]), 0);
    EXPECT_EQ(probe(url("vga.mp4"), MediaKind::video, false).thumbs.at(0).size(), QSize(120, 90));
    QSize turned = probe(url("rotated.mp4"), MediaKind::video, false).thumbs.at(0).size();
    EXPECT_NEAR(turned.width(), 51, 1);
    EXPECT_EQ(turned.height(), 90);
}

// Taking the nearest key frame would be up to 5 s off, for example at second 5 between the key
// frames at 0 and 10. Dividing the frame number by 4 gives its time, which must lie within 1.5 s
// of the second asked for.
TEST_F(Probes, DistantKeyFramesStayWithinTolerance) {
    ProbeResult r = probe(url("sparse.mp4"), MediaKind::video, false);
    ASSERT_EQ(r.thumbs.size(), 30u);
    auto n = numbers(r.thumbs);
    for (std::size_t i = 0; i < n.size(); ++i) {
        EXPECT_LE(std::abs(n[i] / 4.0 - static_cast<double>(i)), 1.5) << "second " << i;
    }
}

// An unchanged decoder count shows that the second strip came from the cache. settle() runs first
// so that a wrongly posted partial would have been delivered and counted.
TEST_F(Probes, SecondProbeUsesTheCachedStrip) {
    ProbeResult first = probe(url("clip14.mp4"), MediaKind::video, false);
    ASSERT_EQ(first.thumbs.size(), 14u);
    auto opened = kestrova::mediakit::decoders_opened();
    int partialCalls = 0;
    ProbeResult second = probe(url("clip14.mp4"), MediaKind::video, false, [&](std::vector<QImage>) { ++partialCalls; });
    testing::settle();
    EXPECT_EQ(kestrova::mediakit::decoders_opened(), opened);
    EXPECT_EQ(partialCalls, 0);
    ASSERT_EQ(second.thumbs.size(), 14u);
    EXPECT_EQ(numbers(second.thumbs), numbers(first.thumbs));
}

// An image is scaled to 1280 on its longer side and gets a fixed 5 s, which it keeps even when it
// can't be read. One second of sound gives about 200 waveform values; the tolerance allows for a
// decoded length that isn't exactly a second.
TEST_F(Probes, ImagesAndAudio) {
    fx::TempDir images;
    QImage picture(2000, 1000, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(QString::fromStdString(images.file("still.png"))));
    ASSERT_TRUE(fx::write_bytes(images.file("broken.jpg"), "not a picture"));
    ProbeResult still = probe(fileUrl(images.file("still.png")), MediaKind::image, true);
    EXPECT_EQ(still.duration, 5.0);
    ASSERT_EQ(still.thumbs.size(), 1u);
    EXPECT_EQ(still.thumbs[0].size(), QSize(1280, 640));
    ProbeResult broken = probe(fileUrl(images.file("broken.jpg")), MediaKind::image, true);
    EXPECT_EQ(broken.duration, 5.0);
    EXPECT_TRUE(broken.thumbs.empty());

    ProbeResult sound = probe(url("tone.aac"), MediaKind::audio, true);
    EXPECT_NEAR(sound.duration, 1.0, 0.1);
    EXPECT_TRUE(sound.hasAudio);
    EXPECT_TRUE(sound.thumbs.empty());
    EXPECT_NEAR(static_cast<double>(sound.waveform.size()), 200, 5);
}

}  // namespace
}  // namespace kestrova::editor_model

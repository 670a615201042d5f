/*
 * Exports small generated timelines to real files and reads them back to check format, pictures,
 * sound and failures. Each test writes its media into the timeline's folder, adds clips, makes a
 * job from the chosen options and runs CompositionExporter on it. The finished movie is then
 * examined through readMovie, movieFrame or a frame grabber. Hooks let a test count the frames
 * passed on as decoded, or interrupt the export at a known frame. The failure tests also look at
 * what is left on disk.
 */
#include "support/export_fixture.hpp"

#include "mediakit/frame_grabber.hpp"
#include "render/derived/reverse_renders.hpp"
#include "render/derived/session_derived_media.hpp"
#include "render/export/export_audio_mix.hpp"
#include "render/frames/caption_picture.hpp"
#include "render/player/playback_mixer.hpp"
#include "ve_test/small_disk.hpp"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <vector>

namespace kestrova::render::testing {
namespace {

namespace fx = mediakit::fixtures;

// A 2 s timeline: a 640 x 360 numbered clip at 30000/1001 and a 440 Hz tone beside it.
struct TwoSecondTimeline : ExportTimeline {
    // The sources last 2.1 s for clips of 2 s, so the end of a clip does not run into the end of
    // its file. The checks are EXPECT because ASSERT returns from the function, which a
    // constructor does not allow.
    explicit TwoSecondTimeline(bool withVideo = true, bool withSound = true) {
        snap.width = 640;
        snap.height = 360;
        if (withVideo) {
            fx::Video v;
            v.width = 640;
            v.height = 360;
            v.fps = 30000;
            v.fps_den = 1001;
            v.seconds = 2.1;
            v.key_frame_every = 15;
            EXPECT_EQ(fx::write_video(path("clip.mp4"), v), "");
            clip(item("clip.mp4", MediaKind::video, 2.1), 0, 2);
        }
        if (withSound) {
            fx::Sound s;
            s.tone = fx::Tone{440, 0.5, 48000, 2};
            s.seconds = 2.1;
            EXPECT_EQ(fx::write_sound(path("tone.m4a"), s), "");
            clip(item("tone.m4a", MediaKind::audio, 2.1), 0, 2, 1);
        }
    }
};

// Everything but codec and size keeps the ExportOptions defaults, so a test that depends on
// quality, rate or container sets it itself.
ExportOptions choose(ExpCodec codec, ExpRes res = ExpRes::p720) {
    ExportOptions o;
    o.codec = codec;
    o.res = res;
    return o;
}

// Looks for the exporter's unfinished output. It reads this one folder and does not descend into
// others.
bool anyPartFile(const std::string& folder) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() == ".part") return true;
    }
    return false;
}

TEST(ExportedFiles, HoldTheChosenFormats) {
    struct Case {
        // The pixels field is only a prefix of the expected format name, and a profile of -99
        // means the profile is not compared.
        const char* name;
        ExportOptions options;
        const char* container;
        const char* codec;
        const char* tag;
        const char* pixels;
        int profile;
    };
    const Case cases[] = {
        {"H.264", choose(ExpCodec::h264), "mp4", "h264", "avc1", "yuv420p", 100 /* High */},
        {"HEVC", choose(ExpCodec::hevc), "mp4", "hevc", "hvc1", "yuv420p", -99},
        {"ProRes 422", choose(ExpCodec::prores), "mov", "prores", "apcn", "yuv422p10le", -99},
        // The decoder reads every 4444 picture at 12 bits, so only the sampling shows.
        {"ProRes 4444", choose(ExpCodec::prores4444), "mov", "prores", "ap4h", "yuv444p", -99},
    };
    TwoSecondTimeline timeline;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExportJob job = timeline.job(c.options, std::string("out-") + c.codec + c.tag);
        ASSERT_NE(job.built, nullptr);
        auto done = CompositionExporter::run(job, nullptr);
        ASSERT_TRUE(done.has_value()) << done.error().text();
        const MovieInfo m = readMovie(job.path);
        ASSERT_EQ(m.error, "");
        EXPECT_EQ(m.container, c.container);
        EXPECT_EQ(m.videoCodec, c.codec);
        EXPECT_EQ(m.tag, c.tag);
        // rfind with position 0 tests for a prefix, so "yuv444p" also accepts the same sampling at
        // a higher bit depth, such as yuv444p12le.
        EXPECT_EQ(m.pixelFormat.rfind(c.pixels, 0), 0u) << m.pixelFormat;
        if (c.profile != -99) {
            EXPECT_EQ(m.profile, c.profile);
        }
        // The canvas is 640 x 360, so these sides show that the size comes from the options and
        // not from the project.
        EXPECT_EQ(m.width, 1280);
        EXPECT_EQ(m.height, 720);
        EXPECT_EQ(m.rateNum, 30000);
        EXPECT_EQ(m.rateDen, 1001);
        // Two seconds at 30000/1001 are 59.94 frames, and the last one begun is written whole.
        // Sixty frames last 60 x 1001 / 30000 = 2.002 s, and the tolerance on the duration is
        // about one frame.
        EXPECT_EQ(m.frames, 60);
        EXPECT_NEAR(m.videoDuration, 2.002, 0.034);
        // Only the MP4 files have their index in front, as writerSettings asks for faststart only
        // with that container.
        EXPECT_EQ(m.indexAtFront, std::string(c.container) == "mp4");
        EXPECT_EQ(m.audioStreams, 1);
        EXPECT_EQ(m.audioCodec, "aac");
        EXPECT_EQ(m.audioProfile, 1 /* LC */);
        // The source tone is 48 kHz, so this also shows that the sound was resampled on its way
        // into the file.
        EXPECT_EQ(m.sampleRate, 44100);
        EXPECT_EQ(m.channels, 2);
        // Ten percent either side of 192 kbit/s, the same figure estBytes uses for sound.
        EXPECT_NEAR(static_cast<double>(m.audioBitRate), 192000, 19200);
        EXPECT_NEAR(m.audioDuration, 2.0, 0.03);
        EXPECT_FALSE(anyPartFile(timeline.dir.path().toStdString()));
    }
}

TEST(ExportedFiles, HaveSoundOnlyWhenTheTimelineHasAudioClips) {
    TwoSecondTimeline silent(true, false);
    const ExportJob a = silent.job(choose(ExpCodec::h264, ExpRes::p480), "silent.mp4");
    ASSERT_TRUE(CompositionExporter::run(a, nullptr).has_value());
    EXPECT_EQ(readMovie(a.path).audioStreams, 0);
    EXPECT_EQ(readMovie(a.path).frames, 60);

    TwoSecondTimeline soundOnly(false, true);
    const ExportJob b = soundOnly.job(choose(ExpCodec::h264, ExpRes::p480), "sound.mp4");
    ASSERT_NE(b.built, nullptr);
    ASSERT_TRUE(CompositionExporter::run(b, nullptr).has_value());
    const MovieInfo m = readMovie(b.path);
    EXPECT_EQ(m.audioStreams, 1);
    EXPECT_EQ(m.videoCodec, "h264");
    // A timeline with sound only still gets a full-length video stream. Its pictures are black,
    // which the middle pixel at 1 s confirms.
    EXPECT_EQ(m.frames, 60);
    const QImage middle = movieFrame(b.path, 1.0);
    ASSERT_FALSE(middle.isNull());
    EXPECT_LT(qGray(middle.pixel(middle.width() / 2, middle.height() / 2)), 20);
}

TEST(ExportedFiles, FitTheCanvasInsideTheChosenSize) {
    ExportTimeline t;
    t.snap.width = 1080;
    t.snap.height = 1920;
    t.frameRate = 30;
    fx::Video v;
    v.width = 1080;
    v.height = 1920;
    v.fps = 30;
    v.seconds = 1;
    v.picture = fx::Picture::LeftRedRightBlue;
    ASSERT_EQ(fx::write_video(t.path("tall.mp4"), v), "");
    t.clip(t.item("tall.mp4", MediaKind::video, 1), 0, 0.5);
    const ExportJob job = t.job(choose(ExpCodec::h264, ExpRes::p1080), "tall-out.mp4");
    ASSERT_TRUE(CompositionExporter::run(job, nullptr).has_value());
    const QImage frame = movieFrame(job.path, 0.2);
    ASSERT_EQ(frame.size(), QSize(1920, 1080));
    // Counts the lit pixels on one row to measure how wide the picture was drawn. A 1080 x 1920
    // canvas in a 1080-line output is 1080 x 1080 / 1920 = 607.5 pixels wide, hence 608 give or
    // take 2.
    int lit = 0;
    for (int x = 0; x < frame.width(); ++x) {
        const QRgb p = frame.pixel(x, 540);
        if (std::max({qRed(p), qGreen(p), qBlue(p)}) > 60) ++lit;
    }
    EXPECT_NEAR(lit, 608, 2);
    // The picture covers about x = 656 to 1264. Pixel 100 lies in the left bar, and the two probes
    // 150 pixels either side of the centre at 960 fall in the red and the blue half.
    EXPECT_LT(qGray(frame.pixel(100, 540)), 20);
    EXPECT_GT(qRed(frame.pixel(960 - 150, 540)), 180);
    EXPECT_GT(qBlue(frame.pixel(960 + 150, 540)), 180);
}

TEST(ExportedFiles, ScaleACanvasUpToFourK) {
    ExportTimeline t;
    t.frameRate = 30;
    fx::Video v;
    v.width = 1920;
    v.height = 1080;
    v.fps = 30;
    v.seconds = 0.5;
    v.picture = fx::Picture::LeftRedRightBlue;
    ASSERT_EQ(fx::write_video(t.path("wide.mp4"), v), "");
    t.clip(t.item("wide.mp4", MediaKind::video, 0.5), 0, 0.4);
    const ExportJob job = t.job(choose(ExpCodec::h264, ExpRes::uhd), "uhd.mp4");
    ASSERT_TRUE(CompositionExporter::run(job, nullptr).has_value());
    const MovieInfo m = readMovie(job.path);
    EXPECT_EQ(m.width, 3840);
    EXPECT_EQ(m.height, 2160);
    const QImage frame = movieFrame(job.path, 0.2);
    ASSERT_EQ(frame.size(), QSize(3840, 2160));
    // The colours meet at x = 1920, the middle of the output. The probes at 1800 and 2100 lie
    // close to that edge, so a picture shifted or scaled wrongly by more than 120 pixels to the
    // right would fail here.
    const QRgb red = frame.pixel(1800, 1080);
    EXPECT_GT(qRed(red), 180);
    EXPECT_LT(qBlue(red), 60);
    EXPECT_GT(qBlue(frame.pixel(2100, 1080)), 180);
    const QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/render");
    QDir().mkpath(dir);
    // Kept for viewing by eye. The result of the save is not checked, so a folder that cannot be
    // written does not fail the test.
    frame.save(dir + "/export-frame.png");
}

// A session's derived media: reversed copies rendered into the test's folder, stills
// from the shared cache the exporter reads.
struct DerivedSession {
    std::unique_ptr<ReverseRenders> renders;

    // Fills in the timeline's derived media and caption painter. Both tests that use it create it
    // before they add clips and make the job.
    explicit DerivedSession(ExportTimeline& t) {
        ReverseRendersOptions o;
        o.folderRoot = t.dir.path().toStdString();
        renders = std::make_unique<ReverseRenders>([] {}, o);
        auto derived = std::make_shared<SessionDerivedMedia>(nullptr);
        derived->attach(renders->state());
        t.derived = derived;
        t.captions = std::make_shared<CaptionPainter>();
    }
};

TEST(ExportedFiles, PlayAReversedClipLastFrameFirst) {
    ExportTimeline t;
    t.snap.width = 640;
    t.snap.height = 360;
    t.frameRate = 30;
    DerivedSession session(t);
    fx::Video v;
    v.width = 640;
    v.height = 360;
    v.fps = 30;
    v.seconds = 2;
    v.key_frame_every = 15;
    ASSERT_EQ(fx::write_video(t.path("clip.mp4"), v), "");
    // Source 0.5 s to 1.5 s (frames 15 to 44), backwards.
    auto& back = t.clip(t.item("clip.mp4", MediaKind::video, 2), 0, 1);
    // The edits go through the returned reference before the job is made, so the built composition
    // already knows the clip as reversed and starting at 0.5 s.
    back.sourceIn = 0.5;
    back.reverse = true;
    const ExportJob job = t.job(choose(ExpCodec::h264, ExpRes::source), "reversed.mp4");
    ASSERT_NE(job.built, nullptr);
    auto done = CompositionExporter::run(job, nullptr);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(readMovie(job.path).frames, 30);
    // Starts above any frame number in the source, so the first comparison passes and the later
    // ones demand a strictly falling order.
    int previous = 1000;
    for (int i : {0, 7, 15, 22, 29}) {
        SCOPED_TRACE(i);
        // Half a frame is added to aim at the middle of output frame i, away from the boundary
        // with its neighbours. Output frame 0 should show source frame 44 and output frame 29
        // should show 15.
        const int shown = fx::frame_number(movieFrame(job.path, (i + 0.5) / 30));
        EXPECT_NEAR(shown, 44 - i, 1);
        EXPECT_LT(shown, previous);
        previous = shown;
    }
}

TEST(ExportedFiles, ShowStillsAndCaptionsAtTheirTimes) {
    ExportTimeline t;
    t.snap.width = 640;
    t.snap.height = 360;
    t.frameRate = 30;
    DerivedSession session(t);
    QImage green(400, 300, QImage::Format_RGB32);
    green.fill(QColor(20, 200, 40));
    ASSERT_TRUE(green.save(QString::fromStdString(t.path("green.png"))));
    t.clip(t.item("green.png", MediaKind::image, 0), 0.4, 0.4);  // 0.4 s to 0.8 s
    TimelineClip caption = TimelineClip::newText(0.6);
    caption.edit().duration = 0.4;  // 0.6 s to 1 s
    t.snap.clips.append(caption);
    const ExportJob job = t.job(choose(ExpCodec::h264, ExpRes::source), "still-caption.mp4");
    ASSERT_NE(job.built, nullptr);
    auto done = CompositionExporter::run(job, nullptr);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    // The caption ends last, at 1 s, so it sets the length: 30 frames at 30 fps, although the
    // still is gone by 0.8 s.
    EXPECT_EQ(readMovie(job.path).frames, 30);

    const auto greenAtCentre = [](const QImage& f) {
        // The probe sits at x = 470. It lies on the still whether that is drawn 400 wide (120 to
        // 520) or fitted to the full height at 480 wide (80 to 560).
        const QRgb p = f.pixel(f.width() / 2 + 150, f.height() / 2);
        return qGreen(p) > 150 && qRed(p) < 80 && qBlue(p) < 100;
    };
    // Samples every second pixel both ways, a quarter of the picture. The still's green has too
    // little red and blue to count as white, so a count above 0 comes from the caption.
    const auto whitePixels = [](const QImage& f) {
        int n = 0;
        for (int y = 0; y < f.height(); y += 2) {
            for (int x = 0; x < f.width(); x += 2) {
                const QRgb p = f.pixel(x, y);
                if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) ++n;
            }
        }
        return n;
    };
    struct Case {
        double at;
        bool still;
        bool caption;
    };
    // One time for each combination: nothing, still only, still with caption, and caption only.
    for (const Case c : {Case{0.2, false, false}, Case{0.5, true, false}, Case{0.7, true, true}, Case{0.9, false, true}}) {
        SCOPED_TRACE(c.at);
        const QImage f = movieFrame(job.path, c.at);
        ASSERT_EQ(f.size(), QSize(640, 360));
        EXPECT_EQ(greenAtCentre(f), c.still);
        if (c.caption) {
            EXPECT_GT(whitePixels(f), 10);
        } else {
            EXPECT_EQ(whitePixels(f), 0);
        }
        if (!c.still) {
            EXPECT_LT(qGray(f.pixel(20, 20)), 20);  // the background
        }
    }
}

// How strongly `hz` sounds in `samples` (48 kHz): the amplitude of that one frequency
// (a full-scale sine is 1), whatever else sounds with it.
double levelOf(const std::vector<float>& samples, double hz, double rate = 48000) {
    const std::size_t n = samples.size();
    // The window below divides by n - 1, which would be 0 for a single sample.
    if (n < 2) return 0;
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, weight = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The Hann window fades both ends of the span. Without it a tone that does not fit the
        // span in whole periods would leak into other frequencies, and a loud 440 Hz could show up
        // as 1000 Hz.
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        weight += hann;
        const double s0 = hann * samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    // A sine of amplitude A comes out of the recurrence with magnitude A x weight / 2, so this
    // scaling gives back A, about 0.5 for a tone of half scale.
    return 2 * std::sqrt(re * re + im * im) / weight;
}

// Left-channel samples of [from, from + length) s as the preview plays them and as
// the export writes them.
struct Heard {
    std::vector<float> preview;
    std::vector<float> exported;
};
Heard heardFrom(const std::shared_ptr<const BuiltComposition>& built, double from, double length) {
    constexpr int rate = 48000;
    Heard h;
    PlaybackMixer mixer(built);
    std::vector<float> block(PlaybackMixer::blockFrames * 2);
    const auto frames = static_cast<std::size_t>(length * rate);
    // The mixer works in whole blocks of interleaved stereo, each asked for at its own time. The
    // inner loop takes every second value for the left channel and cuts the last block off at the
    // wanted length.
    for (std::size_t done = 0; done < frames; done += PlaybackMixer::blockFrames) {
        mixer.mix(from + static_cast<double>(done) / rate, PlaybackMixer::blockFrames, block.data());
        for (std::size_t i = 0; i < PlaybackMixer::blockFrames && done + i < frames; ++i) h.preview.push_back(block[2 * i]);
    }
    ExportAudioMix mix(built, rate);
    std::vector<float> left, right;
    // The export mix has no seek and is read from the start in order, so the part before the span
    // is pulled first and thrown away. For a span from 2.7 s that is about 129,600 frames.
    EXPECT_TRUE(mix.next(static_cast<std::size_t>(from * rate), left, right).has_value());
    left.clear();
    right.clear();
    EXPECT_TRUE(mix.next(frames, left, right).has_value());
    h.exported = std::move(left);
    return h;
}

// Two clips of one lane that overlap, and a dissolve from one clip into the next:
// the exported frames show the later clip over the earlier one, each at its own
// source frame (exactly, also the first frame after the dissolve), and the preview
// and the export sound each clip over its own span only.
TEST(ExportedFiles, OverlapsAndDissolvesShowAndSoundAsThePreviewPlaysThem) {
    struct Shown {
        int frame;   // of the export
        // A value of -1 marks a frame inside the dissolve, which mixes two pictures and so has no
        // single source number to compare.
        int source;  // the source frame shown
    };
    struct Window {
        double from;
        double length;
        std::vector<double> present;  // tones heard
        std::vector<double> absent;
    };
    struct Row {
        const char* name;
        double bStart;
        double bIn;
        bool dissolve;  // b dissolves in from a over 1 s
        std::vector<Shown> shown;
        std::vector<Window> heard;
    };
    constexpr double toneA = 440;
    constexpr double toneB = 1000;
    // The source frame of b is the output frame less b's start plus its in point, at 30 fps. In
    // the first row that is frame - 75 + 30, so frame 80 shows 35; in the second it is frame - 90
    // + 30, so frame 90 shows 30. The sound windows keep at least 0.1 s away from each start and
    // end.
    const std::vector<Row> rows = {
        {"b over the end of a", 2.5, 1, false,
         {{30, 30}, {70, 70}, {80, 35}, {130, 85}, {160, 115}},
         {{0.2, 2.1, {toneA}, {toneB}}, {2.7, 1.1, {toneA, toneB}, {}}, {4.2, 1.1, {toneB}, {toneA}}}},
        {"b dissolving in from a", 3, 1, true,
         {{45, 45}, {89, -1}, {90, 30}, {91, 31}, {150, 90}},
         {{2.1, 0.8, {toneA}, {toneB}}, {3.1, 0.8, {toneB}, {toneA}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExportTimeline t;
        t.snap.width = 320;
        t.snap.height = 180;
        t.frameRate = 30;
        for (const auto& [name, hz] : {std::pair{"a.mp4", toneA}, std::pair{"b.mp4", toneB}}) {
            fx::Video v;
            v.width = 320;
            v.height = 180;
            v.fps = 30;
            v.seconds = 8;
            v.key_frame_every = 15;
            v.sound = fx::Tone{hz, 0.5, 48000, 2};
            ASSERT_EQ(fx::write_video(t.path(name), v), "");
        }
        const MediaItem a = t.item("a.mp4", MediaKind::video, 8);
        const MediaItem b = t.item("b.mp4", MediaKind::video, 8);
        // With the dissolve, a ends at 3 s exactly where b starts. Otherwise it runs to 4 s and
        // overlaps b, which starts at 2.5 s, by 1.5 s.
        const double aEnd = row.dissolve ? 3 : 4;
        t.clip(a, 0, aEnd);
        t.snap.clips.append(TimelineClip::linkedAudio(a, 0, 0, aEnd, {}, QStringLiteral("A")));
        auto& second = t.clip(b, row.bStart, 3);
        second.sourceIn = row.bIn;
        if (row.dissolve) {
            second.transInKind = QStringLiteral("dissolve");
            second.transInDur = 1;
        }
        auto sound = TimelineClip::linkedAudio(b, 1, row.bStart, 3, {}, QStringLiteral("B"));
        // Picture and sound are separate clips, so the in point has to be set on both. If it were
        // set on one only, the two would play different parts of the file.
        sound.edit().sourceIn = row.bIn;
        t.snap.clips.append(sound);

        const ExportJob job = t.job(choose(ExpCodec::h264, ExpRes::source), "rows.mp4");
        ASSERT_NE(job.built, nullptr);
        auto done = CompositionExporter::run(job, nullptr);
        ASSERT_TRUE(done.has_value()) << done.error().text();
        auto grabber = mediakit::FrameGrabber::open(job.path);
        ASSERT_TRUE(grabber.has_value());
        for (const Shown& s : row.shown) {
            if (s.source < 0) continue;  // inside the dissolve: a blend
            // Exactly frame s.frame: the first one at or after half a frame before it.
            auto image = grabber->grab((s.frame - 0.5) / 30, QSize(8192, 8192), mediakit::Tolerance{0, 1.0 / 30});
            ASSERT_TRUE(image.has_value()) << "frame " << s.frame;
            EXPECT_EQ(fx::frame_number(*image), s.source) << "frame " << s.frame;
        }
        for (const Window& w : row.heard) {
            const Heard h = heardFrom(job.built, w.from, w.length);
            for (double hz : w.present) {
                // The tones are written at 0.5, so 0.1 leaves room for codec loss and mixing, and
                // the limit of 0.01 for absent tones is ten times lower.
                EXPECT_GT(levelOf(h.preview, hz), 0.1) << hz << " Hz from " << w.from << " in the preview";
                EXPECT_GT(levelOf(h.exported, hz), 0.1) << hz << " Hz from " << w.from << " in the export";
            }
            for (double hz : w.absent) {
                EXPECT_LT(levelOf(h.preview, hz), 0.01) << hz << " Hz from " << w.from << " in the preview";
                EXPECT_LT(levelOf(h.exported, hz), 0.01) << hz << " Hz from " << w.from << " in the export";
            }
        }
    }
}

// A picture that is one source frame at the output size goes to the encoder as decoded,
// so its colours survive better than through the renderer's round trip.
TEST(ExportedFiles, PassAnUntouchedSourceFrameStraightThrough) {
    ExportTimeline t;
    t.snap.width = 1280;
    t.snap.height = 720;
    t.frameRate = 30;
    fx::Video v;
    v.width = 1280;
    v.height = 720;
    v.fps = 30;
    v.seconds = 0.5;
    v.picture = fx::Picture::LeftRedRightBlue;
    ASSERT_EQ(fx::write_video(t.path("hd.mp4"), v), "");
    auto& clip = t.clip(t.item("hd.mp4", MediaKind::video, 0.5), 0, 0.5);
    // Starts at -1 so that the first check for 0 fails if the hook is not called at all.
    std::int64_t asDecoded = -1;
    ExportHooks hooks;
    hooks.framesAsDecoded = [&](std::int64_t n) { asDecoded = n; };

    // Half opacity changes each picture, so none of the frames may go through as decoded.
    clip.opacity = 0.5;
    const ExportJob dimmed = t.job(choose(ExpCodec::h264, ExpRes::p720), "dimmed.mp4");
    ASSERT_TRUE(CompositionExporter::run(dimmed, nullptr, hooks).has_value());
    EXPECT_EQ(asDecoded, 0);

    t.snap.clips.last().edit().opacity = 1;
    // 854 x 480 holds the 16:9 canvas 853 pixels wide: a black column is drawn.
    const ExportJob narrower = t.job(choose(ExpCodec::h264, ExpRes::p480), "narrower.mp4");
    ASSERT_TRUE(CompositionExporter::run(narrower, nullptr, hooks).has_value());
    EXPECT_EQ(asDecoded, 0);
    const ExportJob larger = t.job(choose(ExpCodec::h264, ExpRes::p1080), "larger.mp4");
    ASSERT_TRUE(CompositionExporter::run(larger, nullptr, hooks).has_value());
    // All 15 frames, 0.5 s at 30 fps, pass although the output is larger than the source: a
    // picture that fills the whole output may be scaled and still skip the renderer.
    EXPECT_EQ(asDecoded, 15);
    EXPECT_EQ(readMovie(larger.path).width, 1920);
    EXPECT_GT(qRed(movieFrame(larger.path, 0.25).pixel(900, 540)), 180);

    const ExportJob job = t.job(choose(ExpCodec::h264, ExpRes::p720), "straight.mp4");
    ASSERT_TRUE(CompositionExporter::run(job, nullptr, hooks).has_value());
    EXPECT_EQ(asDecoded, 15);
    const MovieInfo m = readMovie(job.path);
    EXPECT_EQ(m.frames, 15);
    EXPECT_EQ(m.width, 1280);
    const QImage out = movieFrame(job.path, 0.25);
    const QImage in = movieFrame(t.path("hd.mp4"), 0.25);
    ASSERT_EQ(out.size(), in.size());
    // One point in the red half and one in the blue half, both well away from the edge at x = 640
    // where chroma subsampling blends the colours.
    for (QPoint at : {QPoint(300, 360), QPoint(980, 360)}) {
        const QRgb a = out.pixel(at);
        const QRgb b = in.pixel(at);
        // At most 3 of 255 levels per channel between source and export, at the same time in both
        // files.
        EXPECT_NEAR(qRed(a), qRed(b), 3);
        EXPECT_NEAR(qGreen(a), qGreen(b), 3);
        EXPECT_NEAR(qBlue(a), qBlue(b), 3);
    }
}

TEST(ExportedFiles, QualityAndBitRateShapeTheFileNotItsLength) {
    ExportTimeline t;
    t.snap.width = 1280;
    t.snap.height = 720;
    t.frameRate = 30;
    fx::Video v;
    v.width = 1280;
    v.height = 720;
    v.fps = 30;
    // Four seconds keep the test short (the rate control settles within one); the full
    // ten-second check runs with KESTROVA_EXPORT_NOISE_SECONDS=10.
    const int asked = qEnvironmentVariableIntValue("KESTROVA_EXPORT_NOISE_SECONDS");
    const double seconds = asked > 0 && asked <= 60 ? asked : 4;
    v.seconds = seconds;
    v.key_frame_every = 30;
    // Noise is hard to compress. The encoder therefore has enough detail to spend a fixed 10 Mbps
    // on, and the quality steps differ clearly in size.
    v.picture = fx::Picture::BlockNoise;
    ASSERT_EQ(fx::write_video(t.path("noise.mp4"), v), "");
    t.clip(t.item("noise.mp4", MediaKind::video, seconds), 0, seconds);
    std::map<ExpQuality, std::uintmax_t> sizes;
    for (ExpQuality q : allCases<ExpQuality>()) {
        ExportOptions o = choose(ExpCodec::h264, ExpRes::source);
        o.quality = q;
        const ExportJob job = t.job(o, "q-" + std::string(rawValue(q)) + ".mp4");
        ASSERT_TRUE(CompositionExporter::run(job, nullptr).has_value());
        EXPECT_NEAR(readMovie(job.path).videoDuration, seconds, 1.0 / 30 + 1e-6);
        sizes[q] = std::filesystem::file_size(job.path);
        // Removed once measured, so the three noisy files do not fill the disk together.
        std::filesystem::remove(job.path);
    }
    // The order follows the rate factors in crfFor: 28 for low, 23 for medium and 18 for high,
    // where a lower factor gives a larger file.
    EXPECT_LT(sizes[ExpQuality::low], sizes[ExpQuality::medium]);
    EXPECT_LT(sizes[ExpQuality::medium], sizes[ExpQuality::high]);

    ExportOptions fixed = choose(ExpCodec::h264, ExpRes::source);
    fixed.bitrate = ExpBitrate::m10;
    const ExportJob job = t.job(fixed, "fixed.mp4");
    ASSERT_TRUE(CompositionExporter::run(job, nullptr).has_value());
    const MovieInfo m = readMovie(job.path);
    EXPECT_NEAR(m.videoDuration, seconds, 1.0 / 30 + 1e-6);
    // Within ten percent of the rate asked for, so 9 to 11 Mbps.
    EXPECT_NEAR(static_cast<double>(m.videoBitRate), 10'000'000, 1'000'000);
}

TEST(ExportFailures, AWriterThatCannotStartLeavesNothing) {
    TwoSecondTimeline timeline(true, false);
    // The folder in this path is not created, so the writer has nowhere to open its file and the
    // export ends before the first frame.
    ExportJob job = timeline.job(choose(ExpCodec::h264, ExpRes::p480), "missing-folder/out.mp4");
    auto done = CompositionExporter::run(job, nullptr);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, ExportErrorKind::WriterStart);
}

TEST(ExportFailures, AnEncoderFailingMidwayKeepsTheOldFile) {
    TwoSecondTimeline timeline(true, false);
    ExportJob job = timeline.job(choose(ExpCodec::h264, ExpRes::p480), "kept.mp4");
    ASSERT_TRUE(fx::write_bytes(job.path, "previous"));
    ExportHooks hooks;
    // Returning false at frame 20 makes the export fail with part of the movie already encoded.
    hooks.beforeFrame = [](std::int64_t i) { return i < 20; };
    auto done = CompositionExporter::run(job, nullptr, hooks);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, ExportErrorKind::Writer);
    // The old file survives because the new movie is not written over it while the export is still
    // running. The check for .part files shows that the unfinished one is removed.
    EXPECT_EQ(fx::read_bytes(job.path), "previous");
    EXPECT_FALSE(anyPartFile(timeline.dir.path().toStdString()));
}

// A write the disk refuses names its cause in the text the user sees, and leaves
// nothing behind. The export's encoder threads cannot run in a forked child, so the
// refusal comes from a limit on the size of this process's files.
TEST(ExportFailures, ARefusedWriteNamesItsCause) {
    TwoSecondTimeline timeline(true, true);
    ExportJob job = timeline.job(choose(ExpCodec::h264, ExpRes::source), "limited.mp4");
    ASSERT_NE(job.built, nullptr);
    ve_core::expected<void, ExportError> done;
    {
        // The inner block lifts the limit of 16384 bytes before the checks, so that it covers the
        // export and nothing after it. The result is declared outside the block for that reason.
        ve_test::ScopedFileSizeLimit limit(16384);
        done = CompositionExporter::run(job, nullptr);
    }
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, ExportErrorKind::Writer);
    EXPECT_EQ(done.error().text(), "cannot write file: the file is larger than the system allows (File too large)");
    EXPECT_FALSE(std::filesystem::exists(job.path));
    EXPECT_FALSE(anyPartFile(timeline.dir.path().toStdString()));
}

TEST(ExportFailures, ASourceCutShortNamesTheFile) {
    TwoSecondTimeline timeline(true, false);
    const std::string clip = timeline.path("clip.mp4");
    ExportJob job = timeline.job(choose(ExpCodec::h264, ExpRes::p480), "short.mp4");
    const std::string bytes = fx::read_bytes(clip);
    // The file is halved after the job is made, so the composition was built from a whole clip and
    // the failure comes while the export reads frames.
    ASSERT_TRUE(fx::write_bytes(clip, bytes.substr(0, bytes.size() / 2)));
    auto done = CompositionExporter::run(job, nullptr);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, ExportErrorKind::SourceUnreadable);
    // Only the beginning is compared, because the text goes on with the place where reading
    // failed, and that depends on where the cut falls.
    EXPECT_EQ(done.error().text().rfind("Couldn\u2019t read \u201cclip.mp4\u201d at ", 0), 0u) << done.error().text();
    EXPECT_FALSE(std::filesystem::exists(job.path));
    EXPECT_FALSE(anyPartFile(timeline.dir.path().toStdString()));
}

TEST(ExportFailures, StoppingLeavesNoFile) {
    TwoSecondTimeline timeline(true, false);
    ExportJob job = timeline.job(choose(ExpCodec::h264, ExpRes::p480), "stopped.mp4");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ExportHooks hooks;
    hooks.beforeFrame = [&](std::int64_t i) {
        // The hook sets the shared flag but still returns true. The export therefore ends because
        // of the flag and reports Cancelled, not the Writer error that a false return gives.
        if (i == 10) cancel->store(true);
        return true;
    };
    auto done = CompositionExporter::run(job, cancel, hooks);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, ExportErrorKind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(job.path));
    EXPECT_FALSE(anyPartFile(timeline.dir.path().toStdString()));
}

}  // namespace
}  // namespace kestrova::render::testing

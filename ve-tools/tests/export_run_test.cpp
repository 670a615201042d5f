// Exports run end to end through the real ffmpeg on media made at test time:
// the files play with the asked-for codecs, sizes and durations, sound is
// where muting and links say, pictures are where the timeline puts them, and
// nothing is left behind.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/export_env.hpp"
#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_tools/export_ops/export_audio_frame.hpp"
#include "ve_tools/export_ops/export_paths.hpp"
#include "ve_tools/export_ops/export_video.hpp"
#include "ve_tools/export_ops/output_check.hpp"

namespace ve_tools::export_ops {
namespace {

namespace fs = std::filesystem;
using testing::SequenceBuilder;
using testing::TestContext;

// A test builds a timeline, gives each media id it uses a file through media(), then exports
// through the same tool entry as other callers. Media and results share dir_, while TMPDIR sends
// working files to tmp_, so a test can list both folders and find anything left behind.
class RealExport : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            GTEST_FAIL() << "ffmpeg is missing: run tools/install-deps.sh";
        }
    }

    // A media item over a file made from lavfi sources.
    std::string media(TestContext& t, const std::string& id, const std::string& video, const std::string& audio,
                      double seconds) {
        // The name depends only on the id and on whether there is a picture. A second project in
        // the same test therefore reuses the file, and different content needs a different id.
        const auto path = dir_.path() / (id + (video.empty() ? ".m4a" : ".mp4"));
        if (!fs::exists(path)) {
            EXPECT_TRUE(testing::make_media(path, video, audio, seconds)) << id;
        }
        // Call this once for each id in a project: the item is reused when it exists, and each
        // call with sound adds another stream to it.
        auto& m = t.project.media_pool[id];
        m.id = id;
        m.path = path.string();
        m.duration = seconds;
        if (!audio.empty()) m.audio_streams.push_back({});
        return path.string();
    }

    std::string out(const std::string& name) const { return (dir_.path() / name).string(); }

    std::string export_video(TestContext& t, ExportVideoParams params) {
        return testing::run_tool_json(t, Tool(std::in_place_type<ExportVideoParams>, std::move(params)));
    }
    std::string export_audio(TestContext& t, ExportAudioParams params) {
        return testing::run_tool_json(t, Tool(std::in_place_type<ExportAudioParams>, std::move(params)));
    }
    std::string export_frame(TestContext& t, ExportFrameParams params) {
        return testing::run_tool_json(t, Tool(std::in_place_type<ExportFrameParams>, std::move(params)));
    }

    // Small frames keep the encodes short. Tests that read pixels pass 320 as the row width, so
    // the two must change together.
    static void small(TestContext& t, double fps = 30) {
        auto& seq = t.project.sequences.front();
        seq.resolution = {320, 240};
        seq.frame_rate = fps;
    }

    ve_test::TempDir dir_;
    ve_test::TempDir tmp_;
    // The initialiser reads the path of tmp_, so tmp_ must be declared before it.
    testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    // A program named in this variable would run in place of ffmpeg, so it is cleared for these
    // tests.
    testing::ScopedEnv no_fake_{"KESTROVA_FFMPEG", std::nullopt};
};

const std::string ok_json = R"({"type":"Ok"})";

TEST_F(RealExport, WorkedExampleWritesAPlayableFileAndLeavesNothingBehind) {
    TestContext t(SequenceBuilder().video("v1", 0, 5, 0, "a").build());
    media(t, "a", "testsrc2=s=1920x1080:r=30", "sine=f=440", 5);
    auto& seq = t.project.sequences.front();
    seq.resolution = {1920, 1080};
    seq.frame_rate = 30;
    ExportVideoParams p;
    p.output_path = out("result.mp4");
    ASSERT_EQ(export_video(t, p), ok_json);
    EXPECT_EQ(testing::probe(p.output_path, "v", "codec_name"), "h264");
    EXPECT_EQ(testing::probe(p.output_path, "v", "pix_fmt"), "yuv420p");
    EXPECT_EQ(testing::probe(p.output_path, "v", "width"), "1920");
    EXPECT_EQ(testing::probe(p.output_path, "v", "height"), "1080");
    // The length may be off by one frame, 1/30 s, plus 0.01 s, about 0.043 s in all.
    EXPECT_NEAR(std::stod(testing::probe(p.output_path, "", "duration")), 5.0, 1.0 / 30 + 0.01);
    EXPECT_EQ(testing::probe(p.output_path, "a", "codec_name"), "aac");
    auto entries = testing::folder_entries(dir_.path());
    std::sort(entries.begin(), entries.end());
    // The exact list catches a temporary file left beside the result, whatever its name. It is
    // sorted first because a folder has no fixed order.
    EXPECT_EQ(entries, (std::vector<std::string>{"a.mp4", "result.mp4"}));
    EXPECT_TRUE(testing::folder_entries(tmp_.path()).empty());
}

TEST_F(RealExport, EveryEncoderWritesItsCodec) {
    TestContext t(SequenceBuilder().video("v1", 0, 1, 0, "a").build());
    small(t);
    media(t, "a", "testsrc2=s=320x240:r=30", "", 1);
    // The expected names are ffmpeg's own, so H.265 reads back as hevc. Each file name also picks
    // a container that can hold its codec.
    const struct {
        VideoCodec codec;
        const char* file;
        const char* name;
    } videos[] = {{VideoCodec::H264, "h264.mp4", "h264"},  {VideoCodec::H265, "h265.mp4", "hevc"},
                  {VideoCodec::ProRes, "prores.mov", "prores"}, {VideoCodec::Vp9, "vp9.webm", "vp9"},
                  {VideoCodec::Av1, "av1.mkv", "av1"}};
    for (const auto& v : videos) {
        ExportVideoParams p;
        p.output_path = out(v.file);
        p.codec = v.codec;
        ASSERT_EQ(export_video(t, p), ok_json) << v.file;
        EXPECT_EQ(testing::probe(p.output_path, "v", "codec_name"), v.name);
    }

    TestContext sound(SequenceBuilder().audio("a1", 0, 1, 0, "s").build());
    media(sound, "s", "", "sine=f=1000", 1);
    const struct {
        AudioCodec codec;
        const char* file;
        const char* name;
    } audios[] = {{AudioCodec::Aac, "a.m4a", "aac"},
                  {AudioCodec::Mp3, "a.mp3", "mp3"},
                  {AudioCodec::Flac, "a.flac", "flac"},
                  {AudioCodec::Wav, "a.wav", "pcm_s16le"},
                  {AudioCodec::Opus, "a.opus", "opus"}};
    for (const auto& a : audios) {
        ExportAudioParams p;
        p.output_path = out(a.file);
        p.codec = a.codec;
        ASSERT_EQ(export_audio(sound, p), ok_json) << a.file;
        EXPECT_EQ(testing::probe(p.output_path, "a", "codec_name"), a.name);
    }

    // A JPEG file reads back as mjpeg, ffmpeg's name for that codec. These frames come from the
    // video timeline above, at a time inside its one-second clip.
    const struct {
        FrameFormat format;
        const char* file;
        const char* name;
    } frames[] = {{FrameFormat::Png, "f.png", "png"},
                  {FrameFormat::Jpeg, "f.jpg", "mjpeg"},
                  {FrameFormat::Webp, "f.webp", "webp"},
                  {FrameFormat::Tiff, "f.tif", "tiff"}};
    for (const auto& f : frames) {
        ExportFrameParams p;
        p.output_path = out(f.file);
        p.format = f.format;
        p.time = 0.5;
        ASSERT_EQ(export_frame(t, p), ok_json) << f.file;
        EXPECT_EQ(testing::probe(p.output_path, "v", "codec_name"), f.name);
    }
}

// The loudest sample of the sound an export gives, in both exports.
struct Levels {
    // Both levels are in decibels, where 0 is full scale and quieter sound is more negative.
    double video = 0;
    double audio = 0;
};

class SoundExport : public RealExport {
protected:
    // Exports the same timeline both ways, so a rule about sound that holds in only one of the
    // exports shows up as a difference between the two numbers.
    Levels levels(TestContext& t) {
        ExportVideoParams v;
        v.output_path = out("level-" + std::to_string(n_) + ".mp4");
        ExportAudioParams a;
        // The number goes up only here, after the video name was made, so both files of one call
        // share it and the next call overwrites neither.
        a.output_path = out("level-" + std::to_string(n_++) + ".wav");
        a.codec = AudioCodec::Wav;
        EXPECT_EQ(export_video(t, v), ok_json);
        EXPECT_EQ(export_audio(t, a), ok_json);
        return {testing::max_volume(v.output_path), testing::max_volume(a.output_path)};
    }
    // A silent companion clip on a second audio track, so every export has sound.
    void add_quiet(TestContext& t) {
        auto& seq = t.project.sequences.front();
        // The quiet clip goes on audio track 1, so that track has to exist first. Track 0 stays
        // free for the clips a test mutes.
        seq.ensure_tracks(1, 2);
        auto quiet = ve_core::AudioClip::make("q", 1, 0, 2);
        quiet.id = "quiet";
        seq.push_audio_clip(quiet);
        small(t);
        // At 2 s this clip also sets the shortest length of the timeline, so a test with only one
        // second of tone still exports two.
        media(t, "q", "", "anullsrc=r=48000:cl=stereo", 2);
    }
    int n_ = 0;
};

TEST_F(SoundExport, MutingAndLinksSilenceInBothExports) {
    {
        TestContext t(SequenceBuilder().audio("tone", 0, 2, 0, "s").build());
        add_quiet(t);
        media(t, "s", "", "sine=f=1000", 2);
        const auto loud = levels(t);
        // ffmpeg's sine source plays at an eighth of full scale, about -18 dB. A floor of -30 for
        // sound and a ceiling of -90 for silence leave room for encoding losses on both sides.
        EXPECT_GT(loud.video, -30);
        EXPECT_GT(loud.audio, -30);
        t.project.sequences.front().audio_tracks[0].is_muted = true;
        const auto muted = levels(t);
        EXPECT_LT(muted.video, -90);
        EXPECT_LT(muted.audio, -90);
    }
    {
        // Both clips use the same file, which has sound of its own. Because they are linked, only
        // a1 may be heard, and the steps below would reveal a second copy coming from v1.
        TestContext t(SequenceBuilder().video("v1", 0, 2, 0, "av").audio("a1", 0, 2, 0, "av").link("v1", "a1").build());
        add_quiet(t);
        media(t, "av", "color=c=gray:s=320x240:r=30", "sine=f=1000", 2);
        const auto loud = levels(t);
        EXPECT_GT(loud.video, -30);
        EXPECT_GT(loud.audio, -30);

        // Index 0 is a1, which the builder added before the quiet clip.
        t.project.sequences.front().audio_clips[0].volume = 0.5f;
        const auto half = levels(t);
        // Half the amplitude is 20 * log10(0.5) = -6.02 dB. If v1 sounded as well, the sum would
        // fall only from 2 to 1.5, about -2.5 dB, and miss the 0.5 dB tolerance.
        EXPECT_NEAR(half.video, loud.video - 6.02, 0.5);
        EXPECT_NEAR(half.audio, loud.audio - 6.02, 0.5);

        t.project.sequences.front().audio_clips[0].is_muted = true;
        const auto muted = levels(t);
        EXPECT_LT(muted.video, -90);
        EXPECT_LT(muted.audio, -90);
    }
}

TEST_F(SoundExport, ClipsAfterOneAnotherKeepTheLevelOfOne) {
    TestContext one(SequenceBuilder().audio("x", 0, 1, 0, "s").build());
    add_quiet(one);
    media(one, "s", "", "sine=f=1000", 1);
    // The second clip starts exactly where the first ends, so one tone sounds at a time and the
    // peak should not change. A mixer that divided by its number of inputs would go from 1/2 to
    // 1/3 with the quiet clip counted, a loss of about 3.5 dB.
    TestContext two(SequenceBuilder().audio("x", 0, 1, 0, "s").audio("y", 1, 1, 0, "s").build());
    add_quiet(two);
    media(two, "s", "", "sine=f=1000", 1);
    const auto single = levels(one);
    const auto pair = levels(two);
    EXPECT_NEAR(pair.video, single.video, 0.5);
    EXPECT_NEAR(pair.audio, single.audio, 0.5);
}

// Gives the average distance between bytes, from 0 for equal frames to 255 at most.
double mean_difference(const std::string& a, const std::string& b) {
    // Frames that are empty or differ in size count as very far apart, so a failed grab can't pass
    // as a match.
    if (a.empty() || a.size() != b.size()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Both bytes go through unsigned char, since a signed 255 would read as -1 and look close
        // to black.
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    }
    return sum / static_cast<double>(a.size());
}

TEST_F(RealExport, ReversedClipPlaysBackwards) {
    TestContext t(SequenceBuilder().video("v1", 0, 2, 0, "a").build());
    small(t);
    const auto source = media(t, "a", "testsrc2=s=320x240:r=30", "sine=f=500", 2);
    t.project.sequences.front().video_clips[0].speed = -1;
    ExportVideoParams p;
    p.output_path = out("reversed.mp4");
    ASSERT_EQ(export_video(t, p), ok_json);
    const auto early = testing::frame_at(p.output_path, 0.1);
    // Played backwards, output time 0.1 s shows source time 2 - 0.1 = 1.9 s.
    const double to_late = mean_difference(early, testing::frame_at(source, 1.9));
    const double to_early = mean_difference(early, testing::frame_at(source, 0.1));
    EXPECT_LT(to_late, 12);
    // The fixed limit of 12 allows for encoding loss. This relative check also requires the wrong
    // end of the source to be at least twice as far away, so two frames that merely look alike
    // don't pass.
    EXPECT_LT(to_late * 2, to_early);
}

TEST_F(RealExport, GapsStayBlackAndClipsLandAtTheirTimes) {
    // Red fills 0 to 2 s and blue 4 to 6 s. The probes at 1, 3 and 5 s sit in the middle of each
    // stretch, away from frame rounding at the edges.
    TestContext t(SequenceBuilder().video("red", 0, 2, 0, "r").video("blue", 4, 2, 0, "b").build());
    small(t);
    media(t, "r", "color=c=red:s=320x240:r=30", "", 2);
    media(t, "b", "color=c=blue:s=320x240:r=30", "", 2);
    ExportVideoParams p;
    p.output_path = out("gap.mp4");
    ASSERT_EQ(export_video(t, p), ok_json);
    const auto gap = testing::pixel_at(testing::frame_at(p.output_path, 3), 320, 160, 120);
    EXPECT_LT(gap.r + gap.g + gap.b, 60) << gap.r << " " << gap.g << " " << gap.b;
    const auto blue = testing::pixel_at(testing::frame_at(p.output_path, 5), 320, 160, 120);
    EXPECT_GT(blue.b, 200);
    EXPECT_LT(blue.r, 60);
    const auto red = testing::pixel_at(testing::frame_at(p.output_path, 1), 320, 160, 120);
    EXPECT_GT(red.r, 200);
}

TEST_F(RealExport, TransitionJoinsClipsOfDifferentRates) {
    TestContext t(SequenceBuilder().video("one", 0, 2, 0, "p").video("two", 2, 2, 0, "q").build());
    small(t);
    // The file is a second longer than the clip's 2 s, which gives the dissolve material beyond
    // the cut. Its 25 frames a second differ from the other file's 30, and ffmpeg's xfade accepts
    // only inputs of equal rate, so the export has to convert them first.
    media(t, "p", "testsrc2=s=320x240:r=25", "", 3);
    media(t, "q", "color=c=blue:s=320x240:r=30", "", 3);
    auto& clips = t.project.sequences.front().video_clips;
    // Tells the export that the source lasts 3 s, one more than the clip uses.
    clips[0].source_duration = 3;
    clips[0].transition_out = ve_core::Transition{ve_core::TransitionKind::CrossDissolve, 1, {}, {}};
    ExportVideoParams p;
    p.output_path = out("xfade.mp4");
    ASSERT_EQ(export_video(t, p), ok_json);
    // The dissolve must not shorten the timeline: 2 + 2 stays 4 s, where overlapping the clips
    // themselves would give 3.
    EXPECT_NEAR(std::stod(testing::probe(p.output_path, "", "duration")), 4.0, 0.1);
    // A one-second transition at the 2 s cut is over by 3 s at the latest, so this frame must be
    // plain blue.
    const auto late = testing::pixel_at(testing::frame_at(p.output_path, 3.5), 320, 160, 120);
    EXPECT_GT(late.b, 200);
}

TEST_F(RealExport, RangeCutsTheOutput) {
    TestContext t(SequenceBuilder().video("v1", 0, 5, 0, "a").build());
    small(t);
    media(t, "a", "testsrc2=s=320x240:r=30", "sine=f=440", 5);
    ExportVideoParams p;
    p.output_path = out("range.mp4");
    p.range_start = 1;
    p.range_end = 3;
    ASSERT_EQ(export_video(t, p), ok_json);
    EXPECT_NEAR(std::stod(testing::probe(p.output_path, "", "duration")), 2.0, 1.0 / 30 + 0.03);
}

TEST_F(RealExport, FrameExportSizesAndFailuresKeepTheTarget) {
    TestContext t(SequenceBuilder().video("v1", 0, 5, 0, "a").build());
    media(t, "a", "testsrc2=s=640x480:r=30", "", 5);
    ExportFrameParams p;
    // ffmpeg's image writer can read a percent sign as a frame number pattern, so the export has
    // to make it take this name literally.
    p.output_path = out("100% frame.png");
    p.time = 2;
    p.width = 320;
    p.height = 240;
    ASSERT_EQ(export_frame(t, p), ok_json);
    EXPECT_EQ(testing::probe(p.output_path, "v", "width"), "320");
    EXPECT_EQ(testing::probe(p.output_path, "v", "height"), "240");

    const auto before = testing::read_file(p.output_path);
    {
        // The script stands in for ffmpeg until the block ends, which leaves the real one in place
        // for the checks that follow.
        testing::RecordingFfmpeg failing("echo 'broken input' >&2; exit 1");
        // The frame export passes on ffmpeg's error text with its final line break, while the
        // video export's messages in the next test end without one.
        EXPECT_EQ(export_frame(t, p), "error: Frame export failed: broken input\n");
        ASSERT_EQ(failing.calls().size(), 1u);
    }
    EXPECT_EQ(testing::read_file(p.output_path), before);
    // Only the source and the first, successful picture may be in the folder.
    EXPECT_EQ(testing::folder_entries(dir_.path()).size(), 2u);
}

TEST_F(RealExport, FailedVideoRunKeepsTheTargetAndCleansUp) {
    TestContext t(SequenceBuilder().video("v1", 0, 1, 0, "a").build());
    small(t);
    media(t, "a", "testsrc2=s=320x240:r=30", "", 1);
    const auto target = dir_.write("kept.mp4", "old bytes");
    ExportVideoParams p;
    p.output_path = target.string();
    // With captions set, the export runs a separate caption render, and the fake ffmpeg fails that
    // step. Clearing them further down lets the main run fail instead, with its own message.
    p.caption_ass = "[Script Info]\nScriptType: v4.00+\n";
    {
        // The script reads all its input before it fails, so whatever is piped to it can be
        // written in full and the error comes from the exit status, not from a broken pipe.
        testing::RecordingFfmpeg failing("cat >/dev/null; echo 'no luck' >&2; exit 1");
        EXPECT_EQ(export_video(t, p), "error: Caption overlay render failed:\nno luck");
    }
    p.caption_ass.reset();
    {
        testing::RecordingFfmpeg failing("echo 'still no luck' >&2; exit 1");
        EXPECT_EQ(export_video(t, p), "error: FFmpeg export failed:\nstill no luck");
    }
    EXPECT_EQ(testing::read_file(target), "old bytes");
    EXPECT_EQ(testing::folder_entries(dir_.path()).size(), 2u);
    EXPECT_TRUE(testing::folder_entries(tmp_.path()).empty());
}

// The end of every export on its own: whatever became of the output, only a
// file that reads back with the asked-for streams and length replaces the
// target (its write-back already started), and the temporary file never
// stays behind.
TEST_F(RealExport, OnlyAUsableOutputReplacesTheTarget) {
    const auto good = dir_.path() / "good.mp4";
    const auto silent = dir_.path() / "silent.mp4";
    const auto other = dir_.path() / "good.ts";
    ASSERT_TRUE(testing::make_media(good, "testsrc2=s=320x240:r=30", "sine=f=440", 1));
    ASSERT_TRUE(testing::make_media(silent, "testsrc2=s=320x240:r=30", "", 1));
    ASSERT_TRUE(testing::make_media(other, "testsrc2=s=320x240:r=30", "sine=f=440", 1));
    // The path is captured by value, so the returned function stays valid after copy_of returns.
    // Overwriting is needed because the temporary file already exists, empty, before a row fills
    // it.
    const auto copy_of = [](fs::path from) {
        return [from](const fs::path& to) { fs::copy_file(from, to, fs::copy_options::overwrite_existing); };
    };
    // The run stopped half way: its picture data ends early, its movie header
    // was never written.
    const auto cut_of = [](fs::path from) {
        return [from](const fs::path& to) {
            const auto bytes = testing::read_file(from);
            std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> fill;
        // This is the length asked for, not the file's own: the same one-second file passes when 1
        // s is expected and fails as too short when 2 s is.
        double seconds;
        std::string error;  // empty: saved
    };
    // Every row asks for picture and sound. The last one puts a transport stream under an mp4 name
    // and must be saved, since the check goes by what ffmpeg can read and not by the extension.
    const std::vector<Case> cases = {
        {"usable", copy_of(good), 1, ""},
        {"nothing written", [](const fs::path&) {}, 1, "FFmpeg produced no usable output: the file is empty"},
        {"removed", [](const fs::path& p) { fs::remove(p); }, 1, "FFmpeg produced no usable output: the file is missing"},
        {"too short", copy_of(good), 2, "FFmpeg produced no usable output: it lasts 1.00 s instead of 2.00 s"},
        {"no sound", copy_of(silent), 1, "FFmpeg produced no usable output: it has no sound"},
        {"cut short", cut_of(good), 1, "FFmpeg produced no usable output: it is cut short"},
        {"another container, read by ffmpeg", copy_of(other), 1, ""},
    };
    for (const auto& c : cases) {
        // Written anew for each row, because a row that saves replaces it.
        const auto target = dir_.write("target.mp4", "old bytes");
        // Kept outside the inner block, since the path is checked after the temporary object is
        // gone.
        fs::path temporary_path;
        std::string error;
        std::string filled;
        {
            auto temporary = TemporaryOutput::create(target);
            ASSERT_TRUE(temporary.has_value()) << c.name;
            temporary_path = temporary->path();
            c.fill(temporary_path);
            // Read before saving, because a successful save moves the content to the target and
            // the temporary path no longer exists.
            filled = testing::read_file(temporary_path);
            OutputExpectation expected;
            expected.video = true;
            expected.audio = true;
            expected.duration = c.seconds;
            auto saved = save_checked_output(*temporary, expected);
            if (!saved) error = saved.error();
        }
        EXPECT_EQ(error, c.error) << c.name;
        // On success the target must hold exactly the bytes the row wrote; on failure it must
        // still hold the old ones.
        EXPECT_EQ(testing::read_file(target), c.error.empty() ? filled : "old bytes") << c.name;
        EXPECT_FALSE(fs::exists(temporary_path)) << c.name;
    }
}

}  // namespace
}  // namespace ve_tools::export_ops

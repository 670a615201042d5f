// The commands the exports build, checked argument by argument, and every
// refusal made before a file or a process exists.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/export_env.hpp"
#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_tools/export_ops/audio_chain.hpp"
#include "ve_tools/export_ops/clip_chain.hpp"
#include "ve_tools/export_ops/export_audio_frame.hpp"
#include "ve_tools/export_ops/export_video.hpp"

namespace ve_tools::export_ops {
namespace {

namespace fs = std::filesystem;
using testing::SequenceBuilder;
using testing::TestContext;

using Args = std::vector<std::string>;

// The builders put this output argument into the command exactly as given, `file:` prefix
// included, so it is the last element of the expected lists here. The path in the params is not
// what ffmpeg is told to write.
const std::string tmp_out = "file:/out/.a.mp4.kestrova-AbC123.mp4";

// Fills the pool entry for `id`, creating it if absent. `sound` decides whether the media gets one
// default audio stream, and that is what makes a video clip add an audio chain to the graph.
// Calling it twice for one id with sound would append a second stream.
ve_core::MediaItem& add_media(ve_core::Project& p, const std::string& id, const std::string& path, bool sound) {
    auto& m = p.media_pool[id];
    m.id = id;
    m.path = path;
    m.duration = 60;
    if (sound) m.audio_streams.push_back({});
    return m;
}

// Outcome of one build attempt. Either `error` holds the refusal and the other two are empty, or
// `error` is empty and the command is filled in.
struct Built {
    Args args;
    std::string graph;
    std::string error;
};

// Plans the export first and builds the command only from a successful plan, always for the first
// sequence. The script path is passed as nullopt, so the graph is expected inside the arguments.
// After a refusal `args` and `graph` are empty, so a test that indexes into them relies on the
// plan having succeeded.
Built video_command(const ve_core::Project& p, const ExportVideoParams& params,
                    const std::optional<std::string>& overlay = std::nullopt) {
    const auto& seq = p.sequences.front();
    auto plan = plan_video_export(p, seq, params);
    if (!plan) return {{}, {}, plan.error().text};
    auto c = build_video_command(seq, *plan, params, {tmp_out, overlay, std::nullopt});
    return {c.args, c.graph, {}};
}

// Sets the path and nothing else, so a command built from it shows the defaults for codec, size,
// rate, bitrates and range.
ExportVideoParams params_to(std::string path) {
    ExportVideoParams p;
    p.output_path = std::move(path);
    return p;
}

// One clip from 0 to 5 s of /m/a.mov at 1920×1080, 30 fps.
ve_core::Project worked_example(bool sound) {
    // The builder's arguments are clip id, timeline start, duration, track and media id.
    auto p = SequenceBuilder().video("v1", 0, 5, 0, "a").build();
    add_media(p, "a", "/m/a.mov", sound);
    auto& seq = p.sequences.front();
    seq.resolution = {1920, 1080};
    // Without this the sequence runs at 24 fps, as the text-only test below shows with `r=24`; the
    // expected strings here use `r=30`.
    seq.frame_rate = 30;
    return p;
}

TEST(VideoCommand, WorkedExampleIsExact) {
    auto p = worked_example(false);
    const auto& clip = p.sequences.front().video_clips.front();
    // The clip's own filters come from build_clip_video_chain, so this test pins how the chain is
    // placed and joined rather than what it contains. The base lasts 5 s because the only clip
    // ends at 0 + 5, and the overlay is enabled for that same span.
    const std::string graph = "color=c=black:s=1920x1080:r=30:d=5[vbase];" +
                              build_clip_video_chain(0, clip, {1920, 1080, 30}, 5, "trk0r0") +
                              ";[trk0r0]setpts=PTS-STARTPTS+0/TB[trk0pos]"
                              ";[vbase][trk0pos]overlay=x=0:y=0:enable='between(t,0,5)':eof_action=pass[vtrk0]"
                              ";[vtrk0]null[outv]";
    const auto built = video_command(p, params_to("/out/a.mp4"));
    // Unset params leave no trace: there is no `-b:v`, `-r` or `-b:a`. The audio encoder is named
    // even though no audio stream is mapped.
    EXPECT_EQ(built.args, (Args{"-nostdin", "-hide_banner", "-y", "-progress", "pipe:1", "-nostats", "-i", "file:/m/a.mov", "-filter_complex",
                                graph, "-map", "[outv]", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                tmp_out}));

    // With sound the clip's audio is mixed in too, at its own level.
    auto with_sound = worked_example(true);
    const auto loud = video_command(with_sound, params_to("/out/a.mp4"));
    // Sound is appended after an unchanged picture graph. `normalize=0` stops amix from scaling
    // its inputs down, and `apad=whole_dur=5` pads the mix with silence to the full 5 s.
    EXPECT_EQ(loud.graph, graph +
                              ";[0:a]atrim=start=0:end=5,asetpts=PTS-STARTPTS[va0]"
                              ";[va0]amix=inputs=1:duration=longest:dropout_transition=0:normalize=0,apad=whole_dur=5[outa]");
    // Elements 0 to 9 are the fixed options, the one input and the graph, so the maps start at
    // index 10, picture before sound.
    EXPECT_EQ(Args(loud.args.begin() + 10, loud.args.begin() + 14), (Args{"-map", "[outv]", "-map", "[outa]"}));
}

TEST(VideoCommand, EncodersAndTheirArguments) {
    // `tail` is the expected run from `-c:v` up to and including `-c:a`; the audio encoder's own
    // arguments are checked separately.
    struct Case {
        std::optional<VideoCodec> codec;
        Args tail;
    };
    // An unset codec has to give the same arguments as H264. ProRes is the one case with a profile
    // and a 10-bit 4:2:2 pixel format, and the Vp9 and Av1 cases name no pixel format.
    const Case cases[] = {
        {std::nullopt, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "800k", "-r", "30", "-c:a"}},
        {VideoCodec::H264, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "800k", "-r", "30", "-c:a"}},
        {VideoCodec::H265, {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-b:v", "800k", "-r", "30", "-c:a"}},
        {VideoCodec::ProRes,
         {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-b:v", "800k", "-r", "30", "-c:a"}},
        {VideoCodec::Vp9, {"-c:v", "libvpx-vp9", "-b:v", "800k", "-r", "30", "-c:a"}},
        {VideoCodec::Av1, {"-c:v", "libaom-av1", "-b:v", "800k", "-r", "30", "-c:a"}},
    };
    auto p = worked_example(false);
    for (const auto& c : cases) {
        auto params = params_to("/out/a.mp4");
        params.codec = c.codec;
        params.video_bitrate = 800;
        params.frame_rate = 30;
        params.audio_bitrate = 96;
        const auto args = video_command(p, params).args;
        // Keeps the iterator arithmetic below inside the list. For H264 the tail has 9 elements
        // and 4 more follow it, so at least 13 are needed, which is what "greater than 9 + 3" asks
        // for.
        ASSERT_GT(args.size(), c.tail.size() + 3);
        // Steps back over the last four elements (encoder, `-b:a`, bitrate, output) and then over
        // the tail itself.
        const auto from = args.end() - static_cast<std::ptrdiff_t>(c.tail.size()) - 4;
        EXPECT_EQ(Args(from, args.end() - 4), c.tail);
        EXPECT_EQ(Args(args.end() - 4, args.end()), (Args{"aac", "-b:a", "96k", tmp_out}));
    }
    EXPECT_EQ(audio_encoder(AudioCodec::Mp3), "libmp3lame");
    EXPECT_EQ(audio_encoder(AudioCodec::Flac), "flac");
    EXPECT_EQ(audio_encoder(AudioCodec::Wav), "pcm_s16le");
    EXPECT_EQ(audio_encoder(AudioCodec::Opus), "libopus");
    // The file extension picks the encoder only when no codec was chosen; the next line shows an
    // explicit codec winning over the same extension.
    EXPECT_EQ(audio_encoder(std::nullopt, ".webm"), "libopus");
    EXPECT_EQ(audio_encoder(AudioCodec::Aac, ".webm"), "aac");
    EXPECT_EQ(frame_encoder(std::nullopt), "png");
    EXPECT_EQ(frame_encoder(FrameFormat::Jpeg), "mjpeg");
    EXPECT_EQ(frame_encoder(FrameFormat::Webp), "webp");
    EXPECT_EQ(frame_encoder(FrameFormat::Tiff), "tiff");
}

TEST(VideoCommand, RangeBecomesOutputSeeking) {
    auto p = worked_example(false);
    auto params = params_to("/out/a.mp4");
    params.range_start = 1;
    params.range_end = 3.5;
    const auto args = video_command(p, params).args;
    // `-ss` and `-to` stand after the inputs, so ffmpeg applies them to the finished timeline: 1
    // to 3.5 gives 2.5 s of output. Placed before an `-i` they would cut that source file instead,
    // and every clip time in the graph would be off.
    EXPECT_EQ(Args(args.end() - 5, args.end()), (Args{"-ss", "1", "-to", "3.5", tmp_out}));
}

TEST(VideoCommand, TracksJoinTouchingGappedAndCrossFadedClips) {
    auto p = SequenceBuilder().video("v1", 0, 2, 0, "a").video("v2", 2, 2, 0, "a").build();
    add_media(p, "a", "/m/a.mov", false);
    auto& seq = p.sequences.front();
    seq.frame_rate = 30;

    auto graph = video_command(p, params_to("/out/a.mp4")).graph;
    // The second clip starts at 2 s, exactly where the first ends, so the two are concatenated
    // with no filler between them.
    EXPECT_NE(graph.find("[trk0r0][trk0r1]concat=n=2:v=1:a=0[trk0mix];[trk0mix]setpts=PTS-STARTPTS+0/TB[trk0pos]"),
              std::string::npos)
        << graph;
    const auto inputs = video_command(p, params_to("/out/a.mp4")).args;
    // Both clips use media `a`, and the file is opened once and shared as a single input.
    EXPECT_EQ(std::count(inputs.begin(), inputs.end(), "-i"), 1);

    // A gap of 1 s stays as transparent frames between the clips.
    seq.video_clips[1].timeline_start = 3;
    graph = video_command(p, params_to("/out/a.mp4")).graph;
    EXPECT_NE(graph.find("color=c=black@0:s=1920x1080:r=30:d=1,format=yuva420p,setsar=1[trk0g1];"
                         "[trk0r0][trk0g1][trk0r1]concat=n=3:v=1:a=0[trk0mix]"),
              std::string::npos)
        << graph;

    // A 1 s transition at the first clip's end overlaps the clips by 1 s.
    seq.video_clips[1].timeline_start = 2;
    seq.video_clips[0].transition_out = ve_core::Transition{ve_core::TransitionKind::Wipe, 1,
                                                            ve_core::TransitionDirection::Left, {}};
    graph = video_command(p, params_to("/out/a.mp4")).graph;
    // xfade needs both inputs at the same constant frame rate, hence `fps=30` on each. The wipe
    // starts at the cut, 2 s, and lasts to 3 s, so tpad holds the first clip's last frame for one
    // more second to keep that input from ending before the wipe does.
    EXPECT_NE(graph.find("[trk0r0]fps=30,tpad=stop=1:stop_mode=clone[trk0r0f];[trk0r1]fps=30[trk0r1f];"
                         "[trk0r0f][trk0r1f]xfade=transition=wipeleft:duration=1:offset=2[trk0mix]"),
              std::string::npos)
        << graph;

    // A third clip's transition counts from the start of the joined stream.
    seq.video_clips[1].transition_out = ve_core::Transition{ve_core::TransitionKind::CrossDissolve, 0.5, {}, {}};
    auto third = ve_core::VideoClip::make("a", 0, 4, 2);
    third.id = "v3";
    seq.push_video_clip(third);
    graph = video_command(p, params_to("/out/a.mp4")).graph;
    // The joined stream is 2 + 2 = 4 s long at the second cut, so the fade starts at 4. The
    // earlier 1 s wipe takes nothing off the timeline; if it did, the offset would be 3.
    EXPECT_NE(graph.find("xfade=transition=fade:duration=0.5:offset=4[trk0mix]"), std::string::npos) << graph;
}

// Clips of one track that overlap are drawn in layers, the later one over
// the earlier; a clip that overlaps nothing stays in the lowest stream.
TEST(VideoCommand, OverlappingClipsOfATrackAreLayeredTheLaterOneOnTop) {
    // The spans are v1 0 to 4, v2 2.5 to 5.5, v3 5.5 to 6.5 and v4 3 to 3.5. v3 starts at the very
    // moment v2 ends, which counts as touching and not as overlap, so it needs no layer of its
    // own.
    auto p = SequenceBuilder()
                 .video("v1", 0, 4, 0, "a")
                 .video("v2", 2.5, 3, 0, "a")
                 .video("v3", 5.5, 1, 0, "a")
                 .video("v4", 3, 0.5, 0, "a")
                 .build();
    add_media(p, "a", "/m/a.mov", true);
    p.sequences.front().frame_rate = 30;
    const auto graph = video_command(p, params_to("/out/a.mp4")).graph;
    // v1 below, v3 after it in the same stream once both others have ended;
    // v2 over v1; v4 over both.
    EXPECT_NE(graph.find("[trk0r0][trk0g1][trk0r1]concat=n=3:v=1:a=0[trk0mix];"
                         "[trk0mix]setpts=PTS-STARTPTS+0/TB[trk0pos]"),
              std::string::npos)
        << graph;
    // An upper layer holds its clip from its first frame and is moved to its timeline position by
    // the setpts offset, with no transparent lead-in before it.
    EXPECT_NE(graph.find("[trk0l1r0]setpts=PTS-STARTPTS+2.5/TB[trk0l1pos]"), std::string::npos) << graph;
    EXPECT_NE(graph.find("[trk0l2r0]setpts=PTS-STARTPTS+3/TB[trk0l2pos]"), std::string::npos) << graph;
    // The lowest stream is enabled from v1's start to v3's end, including the hole from 4 to 5.5
    // s, which its transparent filler covers. Each overlay takes the previous one's output label
    // as its background, and that is what puts the later clip on top.
    const auto first = graph.find("[vbase][trk0pos]overlay=x=0:y=0:enable='between(t,0,6.5)'");
    const auto second = graph.find("[vtrk0][trk0l1pos]overlay=x=0:y=0:enable='between(t,2.5,5.5)'");
    const auto third = graph.find("[vtrk0l1][trk0l2pos]overlay=x=0:y=0:enable='between(t,3,3.5)'");
    // These must come before the order checks: find returns npos, the largest value, when a label
    // is missing, so a lost last overlay would still compare as coming later.
    ASSERT_NE(first, std::string::npos) << graph;
    ASSERT_NE(second, std::string::npos) << graph;
    ASSERT_NE(third, std::string::npos) << graph;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(graph.find("[vtrk0l2]null[outv]"), std::string::npos) << graph;
    // Every clip's sound starts with its own picture.
    EXPECT_NE(graph.find(",adelay=2500|2500[va"), std::string::npos) << graph;
    EXPECT_NE(graph.find(",adelay=3000|3000[va"), std::string::npos) << graph;
}

// A transition reads picture beyond a clip's ends; its sound stays within them.
TEST(VideoCommand, SoundKeepsToTheClipsOwnSpanUnderATransition) {
    auto p = SequenceBuilder().video("v1", 0, 2, 0, "a").video("v2", 2, 2, 0, "a").build();
    add_media(p, "a", "/m/a.mov", true);
    auto& seq = p.sequences.front();
    seq.frame_rate = 30;
    // The second clip reads 3 to 5 s of the same file, so its atrim cannot be mistaken for the
    // first clip's 0 to 2.
    seq.video_clips[1].source_in = 3;
    seq.video_clips[1].source_out = 5;
    seq.video_clips[0].transition_out =
        ve_core::Transition{ve_core::TransitionKind::CrossDissolve, 1, ve_core::TransitionDirection::Left, {}};
    auto graph = video_command(p, params_to("/out/a.mp4")).graph;
    // The picture of v1 runs to 3 s for the dissolve, its sound ends at 2 s.
    EXPECT_NE(graph.find("xfade=transition=fade:duration=1:offset=2[trk0mix]"), std::string::npos) << graph;
    EXPECT_NE(graph.find("[0:a]atrim=start=0:end=2,asetpts=PTS-STARTPTS[va"), std::string::npos) << graph;
    EXPECT_NE(graph.find("[0:a]atrim=start=3:end=5,asetpts=PTS-STARTPTS,adelay=2000|2000[va"), std::string::npos)
        << graph;

    // At the next clip's start the dissolve reads it a second early; its sound
    // still starts at its own start.
    seq.video_clips[0].transition_out.reset();
    seq.video_clips[1].transition_in =
        ve_core::Transition{ve_core::TransitionKind::CrossDissolve, 1, ve_core::TransitionDirection::Left, {}};
    graph = video_command(p, params_to("/out/a.mp4")).graph;
    // A transition at a clip's end starts at the cut, while one at a clip's start finishes there:
    // with the cut at 2 s and 1 s of length, the offset is 2 - 1 = 1. Both audio chains stay the
    // same as in the first half.
    EXPECT_NE(graph.find("xfade=transition=fade:duration=1:offset=1[trk0mix]"), std::string::npos) << graph;
    EXPECT_NE(graph.find("[0:a]atrim=start=0:end=2,asetpts=PTS-STARTPTS[va"), std::string::npos) << graph;
    EXPECT_NE(graph.find("[0:a]atrim=start=3:end=5,asetpts=PTS-STARTPTS,adelay=2000|2000[va"), std::string::npos)
        << graph;
}

TEST(VideoCommand, TracksCompositeInAscendingOrderWhateverTheStoredOrder) {
    // The clip on track 2 is stored first, so drawing in stored order would put it underneath.
    auto p = SequenceBuilder().video("top", 0, 2, 2, "a").video("bottom", 0, 2, 0, "a").build();
    add_media(p, "a", "/m/a.mov", false);
    p.sequences.front().ensure_tracks(3, 1);
    const auto graph = video_command(p, params_to("/out/a.mp4")).graph;
    const auto first = graph.find("[vbase][trk0pos]overlay");
    // Track 1 exists but holds no clips. It adds no overlay, and track 2 is drawn straight onto
    // track 0's result. Labels keep the real track number, so they can skip one.
    const auto second = graph.find("[vtrk0][trk2pos]overlay");
    ASSERT_NE(first, std::string::npos) << graph;
    ASSERT_NE(second, std::string::npos) << graph;
    EXPECT_LT(first, second);
    EXPECT_NE(graph.find("[vtrk2]null[outv]"), std::string::npos);
}

TEST(VideoCommand, TextOnlyAudioOnlyAndMissingMedia) {
    // Texts alone draw over the black base.
    auto texts = SequenceBuilder().text("t1", 0, 2, "Hi").build();
    auto built = video_command(texts, params_to("/out/a.mp4"));
    // `rfind` with position 0 is a starts-with test. The base lasts 2 s, the end of the text, and
    // the next filter takes it directly as its input with no track overlay between.
    EXPECT_EQ(built.graph.rfind("color=c=black:s=1920x1080:r=24:d=2[vbase];[vbase]", 0), 0u) << built.graph;
    EXPECT_NE(std::find(built.args.begin(), built.args.end(), "[outv]"), built.args.end());

    // A video clip whose media is not in the project would export as black.
    auto missing = SequenceBuilder().video("v1", 0, 3, 0, "gone").text("t1", 0, 2, "Hi").build();
    built = video_command(missing, params_to("/out/a.mp4"));
    EXPECT_EQ(built.error, "Clip v1 has no media in the project");

    // Sound alone maps no picture.
    auto sound = SequenceBuilder().audio("a1", 0, 2, 0, "b").build();
    add_media(sound, "b", "/m/b.wav", true);
    built = video_command(sound, params_to("/out/a.mp4"));
    EXPECT_EQ(std::find(built.args.begin(), built.args.end(), "[outv]"), built.args.end());
    // No black base is made when nothing is drawn. An audio clip's chain is labelled `a0`, while
    // sound taken from a video clip is labelled `va0`.
    EXPECT_EQ(built.graph, "[0:a]atrim=start=0:end=2,asetpts=PTS-STARTPTS[a0];"
                           "[a0]amix=inputs=1:duration=longest:dropout_transition=0:normalize=0,apad=whole_dur=2[outa]");
}

TEST(VideoCommand, CaptionsOverlayTheirFileAndBlankScriptsAreIgnored) {
    auto p = worked_example(false);
    auto params = params_to("/out/a.mp4");
    // Whitespace and line breaks alone count as no captions, so the plan asks for no caption
    // overlay.
    params.caption_ass = "  \n ";
    auto plan = plan_video_export(p, p.sequences.front(), params);
    ASSERT_TRUE(plan.has_value());
    EXPECT_FALSE(plan->captions);

    params.caption_ass = "[Script Info]";
    // The overlay is given as a plain path and the builder adds the `file:` prefix. Only the
    // command is built, so neither the script nor the overlay file has to be real.
    const auto built = video_command(p, params, "/w/caps.mov");
    EXPECT_EQ(Args(built.args.begin() + 6, built.args.begin() + 10),
              (Args{"-i", "file:/m/a.mov", "-i", "file:/w/caps.mov"}));
    // The captions are input 1, after the one media file, and are laid over the finished picture.
    // The result gets a new label, and that label has to be the mapped one or the captions would
    // be lost. With `eof_action=pass` the picture goes on after the captions end.
    EXPECT_NE(built.graph.find(";[outv][1:v]overlay=x=0:y=0:eof_action=pass[outvcap]"), std::string::npos);
    EXPECT_NE(std::find(built.args.begin(), built.args.end(), "[outvcap]"), built.args.end());
}

TEST(VideoCommand, RelativePathsNeedTheProjectFolder) {
    auto p = worked_example(false);
    // The space checks that the path reaches ffmpeg as one argument without quoting or escaping.
    p.media_pool["a"].path = "media/a b.mov";
    EXPECT_EQ(video_command(p, params_to("/out/a.mp4")).error, "Media a has a relative path and the project has no folder");
    p.path = "/projects/demo";
    const auto args = video_command(p, params_to("/out/a.mp4")).args;
    EXPECT_EQ(args[7], "file:/projects/demo/media/a b.mov");
}

TEST(VideoCommand, LongGraphsGoThroughAScriptFile) {
    auto b = SequenceBuilder();
    // One-second clips placed end to end, enough of them to push the graph past
    // graph_argument_limit.
    for (int i = 0; i < 400; ++i) b.video("clip" + std::to_string(i), i, 1, 0, "a");
    auto p = b.build();
    add_media(p, "a", "/m/a.mov", false);
    const auto& seq = p.sequences.front();
    auto params = params_to("/out/a.mp4");
    auto plan = plan_video_export(p, seq, params);
    ASSERT_TRUE(plan.has_value());
    // Built directly because video_command passes no script path. The third field names the file
    // ffmpeg would read the graph from.
    const auto c = build_video_command(seq, *plan, params, {tmp_out, std::nullopt, "/w/graph.txt"});
    // The flag says the arguments only point at the script. The text is still in `c.graph` and has
    // to be written to that file before the command can run.
    EXPECT_TRUE(c.graph_in_script);
    EXPECT_GT(c.graph.size(), graph_argument_limit);
    EXPECT_NE(std::find(c.args.begin(), c.args.end(), "file:/w/graph.txt"), c.args.end());
    EXPECT_EQ(std::find(c.args.begin(), c.args.end(), "-filter_complex"), c.args.end());
}

TEST(AudioChain, AtempoPiecesCoverEverySpeed) {
    // Speeds outside 0.5 to 2 are split into factors within it: whole steps are written as `2.0`
    // or `0.5` and the remainder with four decimals. 4 becomes 2 × 2, and 0.25 becomes 0.5 × 0.5.
    // The sign is dropped, since reversing is a separate filter, and a speed close to 1, zero or
    // not finite gives no filter.
    EXPECT_EQ(atempo_chain(4), "atempo=2.0,atempo=2.0000");
    EXPECT_EQ(atempo_chain(0.25), "atempo=0.5,atempo=0.5000");
    EXPECT_EQ(atempo_chain(1.005), "");
    EXPECT_EQ(atempo_chain(0.8), "atempo=0.8000");
    EXPECT_EQ(atempo_chain(2), "atempo=2.0000");
    EXPECT_EQ(atempo_chain(-2), "atempo=2.0000");
    EXPECT_EQ(atempo_chain(0), "");
    EXPECT_EQ(atempo_chain(std::nan("")), "");
    EXPECT_EQ(atempo_chain(std::numeric_limits<double>::infinity()), "");
    EXPECT_FALSE(atempo_chain(1e-300).empty());  // ends, however many halvings it takes
}

TEST(AudioChain, VideoSoundTakesItsLinkedClipsSettings) {
    // Source 1 to 5 s at speed -2 plays 4 s of sound backwards in 2 s, starting at 2 s on the
    // timeline.
    auto clip = ve_core::VideoClip::make("a", 0, 2, 4);
    clip.source_in = 1;
    clip.source_out = 5;
    clip.speed = -2;
    auto linked = ve_core::AudioClip::make("a", 0, 2, 4);
    linked.volume = 0.5f;
    linked.pan = -0.5f;
    linked.fade_in = 0.25;
    linked.fade_out = 0.5;
    auto reverb = ve_core::Effect::make(ve_core::EffectType::unit(ve_core::EffectType::Kind::Reverb));
    linked.effects.push_back(reverb);
    // Trim, reversal, tempo and delay follow the video clip; volume, pan, effects and fades come
    // from the linked clip. The fade-out is placed on the played length, 4 / 2 - 0.5 = 1.5 s, not
    // on the clip's timeline duration of 4. adelay comes last because fade times count from the
    // clip's own start. A pan of -0.5 leaves the left channel whole and halves the right.
    EXPECT_EQ(build_video_audio_chain(3, clip, &linked, "va0"),
              "[3:a]atrim=start=1:end=5,asetpts=PTS-STARTPTS,areverse,atempo=2.0000,volume=0.5,"
              "pan=stereo|c0=1*c0|c1=0.5*c1,aecho=0.8:0.88:60:0.5,afade=t=in:d=0.25,afade=t=out:st=1.5:d=0.5,"
              "adelay=2000|2000[va0]");
    // With no linked clip the level, pan, effect and fade filters are left out altogether.
    // AudioTrim::Duration writes the trim as a length, 5 - 1 = 4, the form the audio export uses;
    // the video export writes an end time.
    EXPECT_EQ(build_video_audio_chain(0, clip, nullptr, "va1", AudioTrim::Duration),
              "[0:a]atrim=start=1:duration=4,asetpts=PTS-STARTPTS,areverse,atempo=2.0000,adelay=2000|2000[va1]");
}

TEST(AudioChain, EffectFiltersStayInTheirRanges) {
    using K = ve_core::EffectType::Kind;
    // Makes an enabled effect with just the given parameters, so a call without them shows each
    // filter's defaults.
    const auto effect = [](K kind, ve_core::EffectParams params = {}) {
        auto e = ve_core::Effect::make(ve_core::EffectType::unit(kind));
        e.params = std::move(params);
        return e;
    };
    EXPECT_EQ(audio_effect_filter(effect(K::Equalizer)), "");
    // Integer and floating-point parameters are both accepted and printed with one decimal.
    EXPECT_EQ(audio_effect_filter(effect(K::Equalizer, {{"bass", 3.0}, {"treble", std::int64_t{-2}}})),
              "bass=g=3.0,treble=g=-2.0");
    EXPECT_EQ(audio_effect_filter(effect(K::Compressor)), "acompressor=threshold=0.50:ratio=4.0");
    EXPECT_EQ(audio_effect_filter(effect(K::NoiseReduction)), "afftdn=nr=12");
    EXPECT_EQ(audio_effect_filter(effect(K::Reverb)), "aecho=0.8:0.88:60:0.5");
    EXPECT_EQ(audio_effect_filter(effect(K::Delay)), "adelay=100|100");
    // Fractions of a millisecond are cut off, not rounded: 250.9 gives 250. The next case shows a
    // huge delay held at 60000.
    EXPECT_EQ(audio_effect_filter(effect(K::Delay, {{"ms", 250.9}})), "adelay=250|250");
    EXPECT_EQ(audio_effect_filter(effect(K::Delay, {{"ms", 1e12}})), "adelay=60000|60000");
    // Out-of-range values are moved to the nearest limit instead of being refused: threshold 0
    // rises to 0.01 and ratio 100 falls to 20.
    EXPECT_EQ(audio_effect_filter(effect(K::Compressor, {{"threshold", 0.0}, {"ratio", 100.0}})),
              "acompressor=threshold=0.01:ratio=20.0");
    // A picture effect on an audio clip adds no filter, and neither does a disabled one below.
    EXPECT_EQ(audio_effect_filter(effect(K::Blur)), "");
    auto off = effect(K::Reverb);
    off.enabled = false;
    EXPECT_EQ(audio_effect_filter(off), "");
}

TEST(AudioCommand, OneClipAtTwoAndAHalfSeconds) {
    auto p = SequenceBuilder().audio("a1", 2.5, 4, 0, "b").build();
    add_media(p, "b", "/m/b.wav", true);
    auto& clip = p.sequences.front().audio_clips.front();
    clip.source_in = 0;
    clip.source_out = 4;
    ExportAudioParams params;
    params.output_path = "/out/b.m4a";
    auto c = build_audio_command(p, p.sequences.front(), params, tmp_out, "");
    ASSERT_TRUE(c.has_value()) << c.error().text;
    // The start of 2.5 s becomes a 2500 ms delay, and the mix is padded to the clip's end, 2.5 + 4
    // = 6.5 s. Unlike the video command, this one has no progress options and labels its result
    // `aout`.
    EXPECT_EQ(c->args, (Args{"-nostdin", "-hide_banner", "-y", "-i", "file:/m/b.wav", "-filter_complex",
                             "[0:a]atrim=start=0:duration=4,asetpts=PTS-STARTPTS,adelay=2500|2500[a0];"
                             "[a0]amix=inputs=1:duration=longest:normalize=0,apad=whole_dur=6.5[aout]",
                             "-map", "[aout]", "-c:a", "aac", tmp_out}));
    // The chosen codec wins over the output's `.m4a` extension, so the encoder changes to PCM.
    params.codec = AudioCodec::Wav;
    params.sample_rate = 48000;
    c = build_audio_command(p, p.sequences.front(), params, tmp_out, "");
    EXPECT_EQ(Args(c->args.end() - 5, c->args.end()), (Args{"-c:a", "pcm_s16le", "-ar", "48000", tmp_out}));
}

TEST(AudioCommand, RefusalsKeepTheirOrder) {
    // Returns "built" when no refusal comes, so an unexpected success shows up as a plain text
    // mismatch.
    const auto text = [](const ve_core::Project& p) {
        ExportAudioParams params;
        params.output_path = "/out/b.m4a";
        auto c = build_audio_command(p, p.sequences.front(), params, tmp_out, "");
        return c ? std::string("built") : c.error().text;
    };
    EXPECT_EQ(text(SequenceBuilder().build()), "No audio to export");
    auto muted = SequenceBuilder().audio("a1", 0, 2, 0, "b").build();
    add_media(muted, "b", "/m/b.wav", true);
    muted.sequences.front().audio_clips[0].is_muted = true;
    EXPECT_EQ(text(muted), "No audio to export");
    // A video clip may carry sound, so this gets past the first check and is refused only once its
    // media turns out to have no audio stream. That is why the message differs from the two above.
    auto silent_video = SequenceBuilder().video("v1", 0, 2, 0, "a").build();
    add_media(silent_video, "a", "/m/a.mov", false);
    EXPECT_EQ(text(silent_video), "No audio sources found");
}

TEST(AudioCommand, LinkedClipIsPlayedThroughItsVideoClip) {
    auto p = SequenceBuilder().video("v1", 0, 2, 0, "a").audio("a1", 0, 2, 0, "a").link("v1", "a1").build();
    add_media(p, "a", "/m/a.mov", true);
    ExportAudioParams params;
    params.output_path = "/out/b.m4a";
    auto c = build_audio_command(p, p.sequences.front(), params, tmp_out, "");
    ASSERT_TRUE(c.has_value());
    // Both clips refer to the same sound, yet the mix has one input: the linked audio clip adds no
    // chain of its own, or the sound would be heard twice.
    EXPECT_EQ(c->graph, "[0:a]atrim=start=0:duration=2,asetpts=PTS-STARTPTS[va0];"
                        "[va0]amix=inputs=1:duration=longest:normalize=0,apad=whole_dur=2[aout]");
    // A link to a clip that is gone no longer silences the audio clip.
    p.sequences.front().video_clips.clear();
    c = build_audio_command(p, p.sequences.front(), params, tmp_out, "");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->graph.rfind("[0:a]atrim=start=0:duration=2,asetpts=PTS-STARTPTS[a0]", 0), 0u) << c->graph;
}

TEST(FrameCommand, SeeksIntoTheClipUnderTheTime) {
    auto p = SequenceBuilder().video("v1", 2, 10, 0, "a").build();
    add_media(p, "a", "/m/a.mov", false);
    auto& clip = p.sequences.front().video_clips.front();
    clip.source_in = 10;
    clip.source_out = 30;
    clip.speed = 2;
    ExportFrameParams params;
    params.output_path = "/out/f.png";
    params.time = 3;
    params.width = 320;
    auto args = build_frame_command(p, p.sequences.front(), params, "file:/out/.f.png.kestrova-X.png");
    ASSERT_TRUE(args.has_value());
    // One second into the clip at speed 2 is two seconds of source, so the seek goes to 10 + 2 ×
    // (3 - 2) = 12. `-ss` stands before `-i` and therefore seeks in the source file. A width
    // without a height adds no `-s`.
    EXPECT_EQ(*args, (Args{"-nostdin", "-hide_banner", "-y", "-ss", "12", "-i", "file:/m/a.mov", "-vframes", "1", "-f", "image2", "-c:v", "png",
                           "-update", "1", "file:/out/.f.png.kestrova-X.png"}));
    // Reversed: counted back from the source's end.
    clip.speed = -2;
    params.height = 240;
    params.quality = 3;
    args = build_frame_command(p, p.sequences.front(), params, "o");
    // The same two seconds are now taken from the end of the source, 30 - 2 = 28. With both
    // dimensions set the size appears, and quality becomes `-q:v`.
    EXPECT_EQ(*args, (Args{"-nostdin", "-hide_banner", "-y", "-ss", "28", "-i", "file:/m/a.mov", "-vframes", "1", "-f", "image2", "-c:v", "png",
                           "-s", "320x240", "-q:v", "3", "-update", "1", "o"}));
}

TEST(FrameCommand, PicksTheLowestUnmutedTrack) {
    auto p = SequenceBuilder().video("high", 0, 5, 1, "b").video("low", 0, 5, 0, "a").build();
    add_media(p, "a", "/m/a.mov", false);
    add_media(p, "b", "/m/b.mov", false);
    p.sequences.front().ensure_tracks(2, 1);
    ExportFrameParams params;
    params.time = 1;
    // No output path is set, yet the build succeeds: this function uses the output argument it is
    // handed, and the path rules are applied elsewhere.
    auto args = build_frame_command(p, p.sequences.front(), params, "o");
    // Index 6 is the input, after three fixed options, `-ss` with its value, and `-i`. The frame
    // comes from a single source on track 0, although a video export would draw track 1 over it.
    EXPECT_EQ((*args)[6], "file:/m/a.mov");
    p.sequences.front().video_tracks[0].is_muted = true;
    args = build_frame_command(p, p.sequences.front(), params, "o");
    EXPECT_EQ((*args)[6], "file:/m/b.mov");
    // Both clips end at 5 s, so nothing lies under 7.
    params.time = 7;
    EXPECT_EQ(build_frame_command(p, p.sequences.front(), params, "o").error().text, "No clip at specified time");
    // Track 0 is still muted, so the clip that needs `b` is found first and only then is its media
    // missed; the two failures have separate messages.
    p.media_pool.erase("b");
    params.time = 1;
    EXPECT_EQ(build_frame_command(p, p.sequences.front(), params, "o").error().text, "Media not found");
}

// Every refusal happens before ffmpeg starts or any file is made.
class Refusals : public ::testing::Test {
protected:
    // Gives the cases a regular file whose content must survive and a folder whose name looks like
    // a video file, so the extension rule passes and only the file type is wrong.
    void SetUp() override {
        existing_ = dir_.write("existing.mp4", "keep me");
        dir_.mkdir("d.mp4");
    }
    ve_test::TempDir dir_;
    fs::path existing_;
};

TEST_F(Refusals, NothingStartsAndNothingIsWritten) {
    testing::RecordingFfmpeg ffmpeg;
    ve_test::TempDir tmp;
    // Points temporary files at a folder of the test's own, where a leftover would be seen at the
    // end.
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const std::string dir = dir_.path().string();

    // `setup` is applied last, after the media and a usable output path are in place, so it can
    // spoil one thing in either the project or the params.
    struct Case {
        const char* name;
        std::function<void(ve_core::Project&, ExportVideoParams&)> setup;
        std::string text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Some cases also fix the order of checks: the huge width is odd as well, yet the size range
    // is reported and not the evenness. The odd width is refused with no codec set, because the
    // default is H264.
    const std::vector<Case> cases = {
        {"url", [](auto&, auto& p) { p.output_path = "http://x/a.mp4"; }, "Output path must be a local file path"},
        {"protocol", [](auto&, auto& p) { p.output_path = "rtmp:a"; }, "Output path must be a local file path"},
        {"empty", [](auto&, auto& p) { p.output_path = ""; }, "Output path must be a local file path"},
        {"option-like", [](auto&, auto& p) { p.output_path = "-y.mp4"; }, "Output path must be absolute"},
        {"extension", [&](auto&, auto& p) { p.output_path = dir + "/a.txt"; },
         "Output file must end in one of: .mp4, .mov, .m4v, .mkv, .webm"},
        {"directory", [&](auto&, auto& p) { p.output_path = dir + "/d.mp4"; }, "Output path is not a regular file"},
        {"missing folder", [&](auto&, auto& p) { p.output_path = dir + "/nope/a.mp4"; },
         "Output folder does not exist"},
        {"endless text", [](auto& pr, auto&) { pr.sequences[0].text_clips[0].timeline_duration = 1e9; },
         "Sequence is too long to export (over 24 hours)"},
        {"huge width", [](auto&, auto& p) { p.width = 4294967295u; }, "Export size must be between 16 and 8192 pixels"},
        {"odd width", [](auto&, auto& p) { p.width = 1081; }, "Export size must be even for h264 and h265"},
        {"frame rate 0", [](auto&, auto& p) { p.frame_rate = 0; }, "Frame rate must be above 0 and at most 240"},
        {"frame rate NaN", [](auto&, auto& p) { p.frame_rate = std::nan(""); },
         "Frame rate must be above 0 and at most 240"},
        {"range 3-1", [](auto&, auto& p) {
             p.range_start = 3;
             p.range_end = 1;
         },
         "Invalid export range"},
        {"negative range", [](auto&, auto& p) { p.range_start = -1; }, "Invalid export range"},
        {"speed 0", [](auto& pr, auto&) { pr.sequences[0].video_clips[0].speed = 0; }, "Clip v1 has an invalid speed"},
        {"speed NaN", [](auto& pr, auto&) { pr.sequences[0].video_clips[0].speed = std::nan(""); },
         "Clip v1 has an invalid speed"},
        {"infinite opacity", [=](auto& pr, auto&) { pr.sequences[0].video_clips[0].transform.opacity = float(inf); },
         "Clip v1 has a value that is not a finite number"},
        {"NaN volume", [](auto& pr, auto&) { pr.sequences[0].audio_clips[0].volume = std::nanf(""); },
         "Clip a1 has a value that is not a finite number"},
        {"long reversal", [](auto& pr, auto&) {
             auto& c = pr.sequences[0].video_clips[0];
             // Played at normal speed backwards, the 61 s of source are one second over the limit
             // for reversed clips.
             c.speed = -1;
             c.source_out = 61;
         },
         "Reversed clip v1 is longer than 60 s"},
    };
    for (const auto& c : cases) {
        // A fresh project for each case, so one case's change cannot cause the next one's refusal.
        TestContext t(SequenceBuilder().video("v1", 0, 2, 0, "a").audio("a1", 0, 2, 0, "a").text("t1", 0, 1).build());
        add_media(t.project, "a", dir + "/a.mov", true);
        // Aims at the existing file, so any case that got as far as replacing its output would
        // change the content checked after the loop.
        ExportVideoParams params = params_to(existing_.string());
        c.setup(t.project, params);
        EXPECT_EQ(testing::refusal_text(t, Tool(std::in_place_type<ExportVideoParams>, params)), c.text) << c.name;
    }
    EXPECT_TRUE(ffmpeg.calls().empty());
    EXPECT_EQ(testing::read_file(existing_), "keep me");
    auto entries = testing::folder_entries(dir_.path());
    // Directory listing order is unspecified, so the names are sorted before comparing. Only the
    // two entries made in SetUp may be there; the media file `a.mov` is named in the project but
    // never created.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"d.mp4", "existing.mp4"}));
    EXPECT_TRUE(testing::folder_entries(tmp.path()).empty());
}

TEST_F(Refusals, AudioAndFrameExportsCheckTheirOutputsToo) {
    testing::RecordingFfmpeg ffmpeg;
    TestContext t(SequenceBuilder().video("v1", 0, 2, 0, "a").build());
    add_media(t.project, "a", "/m/a.mov", true);
    ExportAudioParams audio;
    audio.output_path = dir_.path().string() + "/a.mp4";
    EXPECT_EQ(testing::refusal_text(t, Tool(std::in_place_type<ExportAudioParams>, audio)),
              "Output file must end in one of: .m4a, .aac, .mp3, .flac, .wav, .opus, .ogg");
    audio.output_path = dir_.path().string() + "/a.m4a";
    // With no start given, an end of 0 leaves nothing to export and is refused as an invalid
    // range.
    audio.range_end = 0;
    EXPECT_EQ(testing::refusal_text(t, Tool(std::in_place_type<ExportAudioParams>, audio)), "Invalid export range");
    ExportFrameParams frame;
    frame.output_path = "ftp://host/f.png";
    frame.time = 1;
    EXPECT_EQ(testing::refusal_text(t, Tool(std::in_place_type<ExportFrameParams>, frame)),
              "Output path must be a local file path");
    frame.output_path = dir_.path().string() + "/f.gif";
    EXPECT_EQ(testing::refusal_text(t, Tool(std::in_place_type<ExportFrameParams>, frame)),
              "Output file must end in one of: .png, .jpg, .jpeg, .webp, .tif, .tiff");
    // The path still ends in `.gif`, so this also shows that the time is checked before the
    // extension.
    frame.time = std::nan("");
    EXPECT_EQ(testing::refusal_text(t, Tool(std::in_place_type<ExportFrameParams>, frame)),
              "Invalid time: not a finite number");
    EXPECT_TRUE(ffmpeg.calls().empty());
}

TEST(OutputPath, RulesInOrder) {
    ve_test::TempDir dir;
    const auto file = dir.write("real.mov", "x");
    fs::create_symlink(file, dir.path() / "link.mp4");
    // This link's target does not exist, unlike the one above, which leads to a real file.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.mp4");
    const std::optional<std::string> folder = dir.path().string();
    // A bare name is placed in the project folder, and the extension is matched without regard to
    // case.
    EXPECT_EQ(*check_output_path("out.MP4", folder, ExportKind::Video), dir.path() / "out.MP4");
    // A colon alone does not make a path a URL: the text before it contains a space and so cannot
    // be a protocol name. `C:/x.png` at the end is refused as not local.
    EXPECT_EQ(*check_output_path("Take 1: intro.mov", folder, ExportKind::Video), dir.path() / "Take 1: intro.mov");
    // A link is resolved, and the path returned is the file it leads to.
    EXPECT_EQ(*check_output_path((dir.path() / "link.mp4").string(), std::nullopt, ExportKind::Video),
              fs::canonical(file));
    EXPECT_EQ(check_output_path((dir.path() / "dangling.mp4").string(), std::nullopt, ExportKind::Video).error().kind,
              ExportPathError::Kind::NotRegularFile);
    // A project folder that is itself relative cannot make the output path absolute.
    EXPECT_EQ(check_output_path("a.mp4", std::string("relative/folder"), ExportKind::Video).error().kind,
              ExportPathError::Kind::NotAbsolute);
    EXPECT_EQ(check_output_path("C:/x.png", folder, ExportKind::Frame).error().kind, ExportPathError::Kind::NotLocal);
}

}  // namespace
}  // namespace ve_tools::export_ops

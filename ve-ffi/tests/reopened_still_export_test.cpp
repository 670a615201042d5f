// A new user's first edit, through the C entry points as the application makes
// them: a picture and a video placed, the project saved and opened again, then
// exported by the engine. The picture is still a picture after reopening, and it
// is in the export at its time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "timeline_test_support.hpp"
#include "ve_ffi/timeline_conversion.hpp"
#include "ve_tools/export_ops/export_video.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"

namespace ve_ffi {
namespace {

namespace fs = std::filesystem;
namespace ops = ve_tools::export_ops;
using test::TimelineFolder;

constexpr int W = 160;
constexpr int H = 120;

// Runs the ffmpeg program; its standard output, or "error: " and why.
std::string ffmpeg(std::vector<std::string> args) {
    auto r = ops::run_collected({"ffmpeg", std::move(args)}, ops::frame_export_texts);
    return r ? r->out : "error: " + r.error().text;
}

// Red, green and blue at the middle of the frame shown at `seconds`.
std::vector<int> middle_at(const fs::path& file, double seconds) {
    const auto frame = ffmpeg({"-v", "error", "-ss", fmt::format("{}", seconds), "-i", file.string(), "-frames:v",
                               "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const std::size_t at = (static_cast<std::size_t>(H / 2) * W + W / 2) * 3;
    if (frame.size() < at + 3) return {};
    return {static_cast<unsigned char>(frame[at]), static_cast<unsigned char>(frame[at + 1]),
            static_cast<unsigned char>(frame[at + 2])};
}

TEST(ReopenedProject, AStillPlacedBeforeQuittingIsInTheEnginesExport) {
    TimelineFolder folder;
    const fs::path media = folder.tmp().path() / "media";
    fs::create_directories(media);
    const auto png = media / "poster.png";
    const auto mp4 = media / "blue.mp4";
    ASSERT_EQ(ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("color=c=yellow:s={}x{}", W, H),
                      "-frames:v", "1", png.string()}),
              "");
    ASSERT_EQ(ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("color=c=blue:s={}x{}:r=30", W, H), "-f",
                      "lavfi", "-i", "sine=f=440:r=48000", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", mp4.string()}),
              "");

    FfiTimeline tl;
    tl.name = "First";
    tl.frame_rate = 30;
    tl.width = W;
    tl.height = H;
    tl.media = {FfiSaveMedia{"M-PNG", png.string(), "poster.png", "image", 0},
                FfiSaveMedia{"M-MP4", mp4.string(), "blue.mp4", "video", 2}};
    FfiSaveClip video = test::editor_clip_record("C-VIDEO", "video", "M-MP4", 0, 2);
    video.link_id = "L";
    FfiSaveClip sound = test::editor_clip_record("C-SOUND", "audio", "M-MP4", 0, 2);
    sound.link_id = "L";
    tl.clips = {video, sound, test::editor_clip_record("C-STILL", "image", "M-PNG", 2, 2)};
    folder.save_ok(tl);

    const FfiTimeline back = folder.reopened();
    bool still_read = false;
    for (const auto& c : back.clips) still_read = still_read || (c.id == "C-STILL" && c.kind == "image");
    EXPECT_TRUE(still_read) << "the still no longer reads as a picture";

    const ve_core::Project project = folder.live();
    ASSERT_LT(project.active_sequence_index, project.sequences.size());
    ve_tools::ExportVideoParams params;
    params.output_path = (folder.tmp().path() / "first.mp4").string();
    auto done = ops::export_video(project, &project.sequences[project.active_sequence_index], params);
    ASSERT_TRUE(done.has_value()) << done.error().text;

    const auto blue = middle_at(params.output_path, 1);
    ASSERT_EQ(blue.size(), 3u);
    EXPECT_LT(blue[0], 60);
    EXPECT_GT(blue[2], 180);
    for (double t : {2.1, 3.0, 3.9}) {
        const auto yellow = middle_at(params.output_path, t);
        ASSERT_EQ(yellow.size(), 3u) << t;
        EXPECT_GT(yellow[0], 200) << t;
        EXPECT_GT(yellow[1], 200) << t;
        EXPECT_LT(yellow[2], 60) << t;
    }
}

}  // namespace
}  // namespace ve_ffi

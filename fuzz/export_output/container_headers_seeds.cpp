// Writes the container reader's seeds: the engine's own exports of a short
// timeline to every container it reads, made through the same calls the
// tools make (ffmpeg must be installed).
//   container_headers_seeds <folder>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ve_core/project.hpp"
#include "ve_tools/editing_context.hpp"
#include "ve_tools/export_ops/export_audio_frame.hpp"
#include "ve_tools/export_ops/export_video.hpp"

namespace fs = std::filesystem;
using namespace ve_tools;
using namespace ve_tools::export_ops;

// Makes a half-second clip with ffmpeg, places its picture and sound on a small project's
// timeline, and exports that through export_video, export_audio and export_frame. The exports
// share one project and run in turn, and a failed one is reported without stopping the rest. The
// exit code is 2 for wrong usage, 1 if the clip or every export failed, and 0 once at least one
// file was written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Made absolute because the path goes both to the ffmpeg command and into the project, so
    // neither depends on the working folder.
    const fs::path folder = fs::absolute(argv[1]);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path source = folder / "source.mp4";
    // -y replaces a source clip left by an earlier run, and -nostdin keeps ffmpeg from reading the
    // terminal.
    const std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=64x48:r=30 -f lavfi -i sine=f=440 "
                             "-t 0.5 -c:v libx264 -pix_fmt yuv420p -c:a aac '" +
                             source.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the source clip with ffmpeg\n");
        return 1;
    }

    auto project = ve_core::Project::make("seeds");
    // The pool key, the item's id and the first argument of both clips must all be "m", which ties
    // the clips to this source.
    auto& item = project.media_pool["m"];
    item.id = "m";
    item.path = source.string();
    // Entered by hand to match the clip made above: 0.5 s, one sound stream, 64x48 at 30 frames a
    // second.
    item.duration = 0.5;
    item.audio_streams.push_back({});
    auto& seq = project.sequences.front();
    seq.resolution = {64, 48};
    seq.frame_rate = 30;
    auto clip = ve_core::VideoClip::make("m", 0, 0, 0.5);
    clip.id = "v";
    seq.push_video_clip(std::move(clip));
    auto sound = ve_core::AudioClip::make("m", 0, 0, 0.5);
    sound.id = "a";
    seq.push_audio_clip(std::move(sound));
    PlaybackState playback;
    EditWorkspace workspace;
    EditingContext ctx{project, playback, workspace};

    int written = 0;
    const auto note = [&](const std::string& name, bool ok, const std::string& error) {
        if (ok) ++written;
        else std::fprintf(stderr, "%s not written: %s\n", name.c_str(), error.c_str());
    };
    const struct {
        const char* name;
        // An empty codec leaves the choice to export_video; the .mov and .webm entries name
        // theirs.
        std::optional<VideoCodec> codec;
    } videos[] = {{"video.mp4", std::nullopt},
                  {"video.mov", VideoCodec::ProRes},
                  {"video.mkv", std::nullopt},
                  {"video.webm", VideoCodec::Vp9}};
    for (const auto& v : videos) {
        ExportVideoParams p;
        p.output_path = (folder / v.name).string();
        p.codec = v.codec;
        auto r = export_video(project, &seq, p);
        note(v.name, r.has_value(), r ? std::string() : r.error().text);
    }
    const struct {
        const char* name;
        AudioCodec codec;
    } audios[] = {{"sound.m4a", AudioCodec::Aac}, {"sound.wav", AudioCodec::Wav}, {"sound.flac", AudioCodec::Flac}};
    for (const auto& a : audios) {
        ExportAudioParams p;
        p.output_path = (folder / a.name).string();
        p.codec = a.codec;
        auto r = export_audio(ctx, std::move(p));
        note(a.name, r.has_value(), r ? std::string() : r.error().text);
    }
    const struct {
        const char* name;
        FrameFormat format;
    } frames[] = {{"frame.png", FrameFormat::Png}, {"frame.jpg", FrameFormat::Jpeg}, {"frame.webp", FrameFormat::Webp}};
    for (const auto& f : frames) {
        ExportFrameParams p;
        p.output_path = (folder / f.name).string();
        // Must fall inside the half-second timeline; 0.2 s is 6 frames in at 30 a second.
        p.time = 0.2;
        p.format = f.format;
        auto r = export_frame(ctx, std::move(p));
        note(f.name, r.has_value(), r ? std::string() : r.error().text);
    }
    // The source clip is only an ingredient, so it is removed to leave the exports as the seeds.
    fs::remove(source, ec);
    return written > 0 ? 0 : 1;
}

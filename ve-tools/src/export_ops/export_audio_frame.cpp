/*
 * Builds and runs the ffmpeg commands that export a timeline's sound or a single picture. The
 * builders check values and return arguments without creating a file, so each export calls its
 * builder first with an empty output name, then checks the paths, makes a temporary output and
 * builds again with that file's name. After ffmpeg has run, save_checked_output receives the
 * temporary file and a description of what it should contain. An earlier return destroys the
 * temporary object, which deletes its file.
 */
#include "ve_tools/export_ops/export_audio_frame.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"
#include "ve_tools/export_ops/audio_chain.hpp"
#include "ve_tools/export_ops/export_paths.hpp"
#include "ve_tools/export_ops/output_check.hpp"
#include "ve_tools/export_ops/export_video.hpp"
#include "ve_tools/export_ops/ffmpeg_locate.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"
#include "ve_tools/export_ops/filter_text.hpp"

namespace ve_tools::export_ops {
namespace {

spdlog::logger& logger() { return ve_core::log::logger("ve_tools::export_ops"); }

bool on_muted_track(const ve_core::Sequence& sequence, const ve_core::VideoClip& clip) {
    // A track index past the end of the list counts as not muted, so such a clip is still
    // exported.
    return clip.track_index < sequence.video_tracks.size() && sequence.video_tracks[clip.track_index].is_muted;
}

}  // namespace

// Collects the audible clips, writes one filter chain for each sound, and mixes them into the
// label [aout]. When the result has graph_in_script set, the caller must write command.graph to
// graph_script before running ffmpeg.
ve_core::expected<AudioCommand, ToolFailure> build_audio_command(const ve_core::Project& project,
                                                                 const ve_core::Sequence& sequence,
                                                                 const ExportAudioParams& params,
                                                                 const std::string& output,
                                                                 const std::string& graph_script) {
    // The clips as stored; muting follows the same rule as the video export.
    // Their numbers are checked before anything sorts or adds them.
    std::vector<const ve_core::AudioClip*> audio;
    // These point into the sequence, which must stay unchanged while the command is built.
    std::vector<const ve_core::VideoClip*> video;
    double end = 0;
    for (const auto& c : sequence.video_clips) {
        if (on_muted_track(sequence, c)) continue;
        // One bad value in an unmuted clip refuses the whole export, while a clip on a muted track
        // is skipped before its values are looked at.
        if (auto ok = check_video_clip_values(c); !ok) return ve_core::unexpected(ok.error());
        video.push_back(&c);
        // The latest clip end wins: a clip starting at 4 and lasting 3 moves the end to at least
        // 7, wherever it stands in the list.
        end = std::max(end, c.timeline_start + c.timeline_duration);
    }
    for (const auto& c : sequence.audio_clips) {
        if (audio_clip_silent(sequence, c)) continue;
        if (auto ok = check_audio_clip_values(c); !ok) return ve_core::unexpected(ok.error());
        audio.push_back(&c);
        end = std::max(end, c.timeline_start + c.timeline_duration);
    }
    // Video clips count here even if they turn out to have no sound; that case is caught once the
    // inputs are gathered.
    if (audio.empty() && video.empty()) return op_failure("No audio to export");
    // The stable sort keeps clips with equal starts in stored order, so the same project gives the
    // same graph each time.
    std::stable_sort(audio.begin(), audio.end(),
                     [](const auto* a, const auto* b) { return a->timeline_start < b->timeline_start; });
    // As long as the video export's sound: to the timeline's end.
    end = std::max(end, sequence.duration());
    if (auto ok = check_duration(end); !ok) return ve_core::unexpected(ok.error());
    // The range is compared with the final end, so this has to follow both loops and the sequence
    // duration.
    if (auto ok = check_range_within(params.range_start, params.range_end, end); !ok) {
        return ve_core::unexpected(ok.error());
    }

    std::vector<std::string> inputs;
    // Maps an input argument to its ffmpeg input number, so a file used by several clips is opened
    // once. With files A, B, A the inputs are A and B, and the third clip gets number 0 again.
    std::map<std::string, std::uint64_t, std::less<>> index;
    const auto add = [&](const ve_core::MediaItem& media) -> ve_core::expected<std::uint64_t, ToolFailure> {
        auto arg = media_input_argument(media.path, media.id, project.path);
        if (!arg) return op_failure(arg.error().text());
        const auto [it, added] = index.emplace(*arg, inputs.size());
        if (added) inputs.push_back(*arg);
        return it->second;
    };
    std::vector<std::string> graph;
    std::vector<std::string> labels;
    for (std::size_t j = 0; j < video.size(); ++j) {
        const auto& c = *video[j];
        // Skipped clips leave gaps in the labels, such as va0 then va2. That is harmless because
        // the mix lists the labels actually pushed and counts those, not j.
        if (!has_sound(project, c) || video_sound_silent(sequence, c)) continue;
        auto in = add(*project.media(c.media_id));
        if (!in) return ve_core::unexpected(in.error());
        const auto label = fmt::format("va{}", j);
        graph.push_back(build_video_audio_chain(*in, c, linked_audio_clip(sequence, c), label, AudioTrim::Duration));
        labels.push_back(label);
    }
    for (std::size_t j = 0; j < audio.size(); ++j) {
        const auto& c = *audio[j];
        const auto* media = project.media(c.media_id);
        // The video loop already passes a linked audio clip to the video's own chain, so sound
        // that comes from a video is left out here; otherwise it would be mixed in twice.
        if (media == nullptr || sound_comes_from_video(project, sequence, c)) continue;
        auto in = add(*media);
        if (!in) return ve_core::unexpected(in.error());
        const auto label = fmt::format("a{}", j);
        graph.push_back(build_audio_clip_chain(*in, c, label, AudioTrim::Duration));
        labels.push_back(label);
    }
    // Every label comes with an input, so from here on there is at least one label and amix is
    // never given zero inputs.
    if (inputs.empty()) return op_failure("No audio sources found");
    std::string mix;
    // Labels va0 and a1 give "[va0][a1]amix=inputs=2:...". With normalize=0 amix adds the sounds
    // at their own level instead of turning each down as more are mixed.
    for (const auto& l : labels) fmt::format_to(std::back_inserter(mix), "[{}]", l);
    // Padded with silence to the end, so the file lines up with the video
    // export and its length can be checked.
    fmt::format_to(std::back_inserter(mix), "amix=inputs={}:duration=longest:normalize=0,apad=whole_dur={}[aout]",
                   labels.size(), plain(end));
    graph.push_back(std::move(mix));

    AudioCommand command;
    // This is the length of the exported range, not of the padded mix; export_audio later expects
    // the output to last this long.
    command.duration = range_length(params.range_start, params.range_end, end);
    // Semicolons separate the chains of a filter graph, and the mix comes last, after the chains
    // whose labels it reads.
    for (std::size_t i = 0; i < graph.size(); ++i) {
        if (i > 0) command.graph += ';';
        command.graph += graph[i];
    }
    auto& args = command.args;
    args = ffmpeg_leading_args();
    for (const auto& in : inputs) args.insert(args.end(), {"-i", in});
    // A graph of many clips can outgrow what the system accepts as one program argument, so a long
    // one is read from a script file. The limit is tested on the joined text, and command.graph is
    // kept either way.
    if (command.graph.size() > graph_argument_limit) {
        args.insert(args.end(), {"-filter_complex_script", "file:" + graph_script});
        command.graph_in_script = true;
    } else {
        args.insert(args.end(), {"-filter_complex", command.graph});
    }
    args.insert(args.end(), {"-map", "[aout]", "-c:a", std::string(audio_encoder(params.codec))});
    if (params.bitrate) args.insert(args.end(), {"-b:a", fmt::format("{}k", *params.bitrate)});
    if (params.sample_rate) args.insert(args.end(), {"-ar", fmt::format("{}", *params.sample_rate)});
    // Placed after the inputs, these act as output options: the mix is laid out on the whole
    // timeline first and the range is cut from it.
    for (auto& a : range_args(params.range_start, params.range_end)) args.push_back(std::move(a));
    args.push_back(output);
    return command;
}

// Refusals come before any change on disk: values first, then the output path, then the source
// files. Only after that are leftovers cleared and the temporary file made.
OpResult export_audio(EditingContext& ctx, ExportAudioParams&& params) {
    const auto* sequence = active_sequence(ctx.project);
    if (sequence == nullptr) return op_failure(no_active_sequence_text);
    logger().info("Exporting audio to '{}' with codec {}", params.output_path, debug_option(params.codec));
    // Checked once with a placeholder output, so nothing is made for a
    // request that is refused.
    auto dry = build_audio_command(ctx.project, *sequence, params, "", "");
    if (!dry) return ve_core::unexpected(dry.error());
    auto target = check_output_path(params.output_path, ctx.project.path, ExportKind::Audio);
    if (!target) return op_failure(target.error().text());
    // The dry run names the same inputs as the real command, so its arguments serve for checking
    // that the source files exist and can be read.
    if (auto ok = check_input_files(dry->args); !ok) return op_failure(ok.error().text());
    remove_stale_export_files(target->parent_path());
    auto temporary = TemporaryOutput::create(*target);
    if (!temporary) return op_failure(temporary.error().text());
    // Declared at function level so the folder with the graph script lives until ffmpeg has
    // finished; its destructor then removes it.
    std::optional<WorkFolder> work;
    std::string script;
    // Built with no script name to learn whether the graph is too long, so a work folder is made
    // only when one is needed.
    auto command = build_audio_command(ctx.project, *sequence, params, temporary->argument(), "");
    if (!command) return ve_core::unexpected(command.error());
    if (command->graph_in_script) {
        auto made = WorkFolder::create();
        if (!made) return op_failure(made.error().text());
        work.emplace(std::move(*made));
        script = (work->path() / "graph.txt").native();
        // The graph depends on neither the output nor the script name, so this build gives the
        // same graph and only fills in the script path.
        command = build_audio_command(ctx.project, *sequence, params, temporary->argument(), script);
        if (auto written = write_private_file(script, command->graph); !written) {
            return op_failure(written.error().text());
        }
    }
    auto run = run_collected({find_ffmpeg(), command->args}, audio_export_texts);
    if (!run) return op_failure(run.error().text);
    OutputExpectation expected;
    expected.audio = true;
    // Audio exports state a length as well as a stream, while export_frame asks only for a
    // picture.
    expected.duration = command->duration;
    if (auto saved = save_checked_output(*temporary, expected); !saved) return op_failure(saved.error());
    logger().info("Audio export completed successfully");
    return output::Ok{};
}

ve_core::expected<std::vector<std::string>, ToolFailure> build_frame_command(const ve_core::Project& project,
                                                                             const ve_core::Sequence& sequence,
                                                                             const ExportFrameParams& params,
                                                                             const std::string& output) {
    // A NaN or infinite time has to be refused before it is used to find a clip or work out a seek
    // position.
    if (auto ok = require_finite("time", params.time); !ok) return ve_core::unexpected(ok.error());
    const auto* clip = sequence.top_video_clip_at(params.time);
    if (clip == nullptr) return op_failure("No clip at specified time");
    const auto* media = project.media(clip->media_id);
    if (media == nullptr) return op_failure("Media not found");
    // One frame is only sought, so a long reversed clip is no burden here.
    ve_core::VideoClip checked = *clip;
    checked.speed = std::fabs(checked.speed);
    if (auto ok = check_video_clip_values(checked); !ok) return ve_core::unexpected(ok.error());
    // The size counts only when width and height are both given; one alone is ignored here and
    // below, and the frame keeps its source size.
    if (params.width && params.height) {
        if (auto ok = check_size(*params.width, *params.height); !ok) return ve_core::unexpected(ok.error());
    }
    // A reversed clip plays its source from the end.
    const double into = (params.time - clip->timeline_start) * std::fabs(clip->speed);
    // With source_in 2, source_out 10 and a time 3 seconds into the clip, speed 2 gives 2 + 6 = 8
    // and speed -2 gives 10 - 6 = 4.
    double source = clip->speed < 0 ? clip->source_out - into : clip->source_in + into;
    // A picture has its one frame at the start, whatever the time.
    if (clip->is_still || shows_still(media)) source = 0;
    auto input = media_input_argument(media->path, media->id, project.path);
    if (!input) return op_failure(input.error().text());
    std::vector<std::string> args = ffmpeg_leading_args();
    // Because -ss stands before -i, ffmpeg seeks in the source instead of decoding and discarding
    // everything before that point.
    args.insert(args.end(), {"-ss", plain(source), "-i", *input, "-vframes", "1", "-f", "image2", "-c:v",
                             std::string(frame_encoder(params.format))});
    if (params.width && params.height) {
        args.insert(args.end(), {"-s", fmt::format("{}x{}", *params.width, *params.height)});
    }
    if (params.quality) args.insert(args.end(), {"-q:v", fmt::format("{}", *params.quality)});
    // The name is taken as it is, never as a numbered pattern ("%d").
    args.insert(args.end(), {"-update", "1", output});
    return args;
}

OpResult export_frame(EditingContext& ctx, ExportFrameParams&& params) {
    const auto* sequence = active_sequence(ctx.project);
    if (sequence == nullptr) return op_failure(no_active_sequence_text);
    logger().info("Exporting frame at {:.2f}s to '{}' as {}", params.time, params.output_path,
                  debug_option(params.format));
    auto dry = build_frame_command(ctx.project, *sequence, params, "");
    if (!dry) return ve_core::unexpected(dry.error());
    auto target = check_output_path(params.output_path, ctx.project.path, ExportKind::Frame);
    if (!target) return op_failure(target.error().text());
    if (auto ok = check_input_files(*dry); !ok) return op_failure(ok.error().text());
    remove_stale_export_files(target->parent_path());
    auto temporary = TemporaryOutput::create(*target);
    if (!temporary) return op_failure(temporary.error().text());
    // Same project and parameters as the dry run; only the output name differs.
    auto args = build_frame_command(ctx.project, *sequence, params, temporary->argument());
    if (!args) return ve_core::unexpected(args.error());
    auto run = run_collected({find_ffmpeg(), *args}, frame_export_texts);
    if (!run) return op_failure(run.error().text);
    OutputExpectation expected;
    expected.video = true;
    if (auto saved = save_checked_output(*temporary, expected); !saved) return op_failure(saved.error());
    logger().info("Frame exported successfully: {}", params.output_path);
    return output::Ok{};
}

}  // namespace ve_tools::export_ops

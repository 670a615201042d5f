#pragma once
// The ExportVideo tool: the active sequence rendered into one file by one
// ffmpeg run. Video tracks are composited over a black base, text clips
// drawn, a caption script burned in, and the sound of every clip mixed.
// Everything about the request is checked before any file or process is
// made. The run blocks until ffmpeg ends: callers put it on the blocking
// pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/audio_clip.hpp"
#include "ve_core/project.hpp"
#include "ve_core/sequence.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/video_clip.hpp"
#include "ve_tools/editing_context.hpp"
#include "ve_tools/export_ops/clip_chain.hpp"
#include "ve_tools/field_enums.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::export_ops {

// A graph longer than this goes to ffmpeg in a file.
inline constexpr std::size_t graph_argument_limit = 100'000;

// The encoder and the arguments that follow it ("-c:v" name, extra).
struct Encoder {
    std::string_view name;
    std::vector<std::string_view> extra;
};
Encoder video_encoder(std::optional<VideoCodec> codec);
// aac when absent, except into .webm, which cannot hold it: opus there.
std::string_view audio_encoder(std::optional<AudioCodec> codec, std::string_view output_extension = {});
std::string_view frame_encoder(std::optional<FrameFormat> format);

// A picture file: one frame, shown for as long as its clip lasts (marked
// `is_still`, or named as an image).
bool shows_still(const ve_core::MediaItem* media);

// Timeline seconds a rendered clip reaches before its own start and past
// its own end, to read the material a transition crosses into.
struct ClipHandles {
    double before = 0;
    double after = 0;
};

// A clip as it is rendered: its range widened by the handle a transition
// with its neighbour reads (the transition then has the length it really
// gets, none when there is no handle), and the fades of edges no
// neighbour meets. Clips of one track that overlap are drawn in layers, a
// clip above every clip that started before it and still shows; clips that
// meet share a layer.
struct EffectiveVideoClip {
    ve_core::VideoClip clip;
    ClipFades fades;
    ClipHandles handles;
    std::uint32_t layer = 0;
};

// The clip as it sounds: its own span, without the handles its picture
// reads for a transition.
ve_core::VideoClip without_handles(const ve_core::VideoClip& clip, const ClipHandles& handles);
// In stored order; clips of muted tracks are left out, keep ranges split
// a clip into pieces, still pictures are marked `is_still`.
std::vector<EffectiveVideoClip> effective_video_clips(const ve_core::Project& project,
                                                     const ve_core::Sequence& sequence);
std::vector<ve_core::AudioClip> effective_audio_clips(const ve_core::Project& project,
                                                      const ve_core::Sequence& sequence);

// One clip of a track with the input it reads.
struct TrackClip {
    const ve_core::VideoClip* clip = nullptr;
    std::uint64_t input = 0;
    ClipFades fades;
};
struct TrackChain {
    std::vector<std::string> segments;
    std::string label;  // "trk{t}pos" ("trk{t}l{layer}pos" above layer 0), without brackets
};
// The clips of one layer of track `track` (in timeline order) as one stream
// placed at the first clip's start: touching clips are joined, gaps kept as
// transparent frames, overlaps with a transition cross-faded. None for no
// clips.
std::optional<TrackChain> build_track_chain(const std::vector<TrackClip>& clips, const OutputFrame& frame,
                                            std::uint64_t track, std::uint32_t layer = 0);

// What the checks found and the command is built from.
struct VideoPlan {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    double duration = 0;
    std::vector<ve_core::VideoClip> video;  // by track, highest first, then by start
    std::vector<ClipFades> video_fades;     // per clip of `video`
    std::vector<ClipHandles> video_handles; // per clip of `video`
    std::vector<std::uint32_t> video_layers;  // per clip of `video`
    std::vector<ve_core::AudioClip> audio;  // by start
    std::vector<ve_core::TextClip> texts;   // by start
    std::vector<std::string> inputs;        // "file:…" arguments, each once
    std::vector<std::optional<std::uint64_t>> video_inputs;  // per clip of `video`
    std::vector<std::optional<std::uint64_t>> audio_inputs;  // per clip of `audio`
    std::vector<bool> video_sound;          // per clip of `video`: its own sound plays
    bool captions = false;                  // a script to burn in
};

// Every check of the request that needs no file or process, in order: no
// clips, clip values, duration, size, frame rate, range (also against the
// timeline: "Export range is outside the timeline"), captions ("Captions are
// not an ASS script"), media paths.
ve_core::expected<VideoPlan, ToolFailure> plan_video_export(const ve_core::Project& project,
                                                            const ve_core::Sequence& sequence,
                                                            const ExportVideoParams& params);

// The files a command names.
struct ExportFiles {
    std::string output;                          // the output argument ("file:…")
    std::optional<std::string> caption_overlay;  // the overlay's path
    std::optional<std::string> graph_script;     // where a long graph is written
};
struct VideoCommand {
    std::vector<std::string> args;
    std::string graph;             // joined
    bool graph_in_script = false;  // the caller writes `graph` to the script
    bool maps_video = false;       // the output has a picture
    bool maps_audio = false;       // and sound
};
VideoCommand build_video_command(const ve_core::Sequence& sequence, const VideoPlan& plan,
                                 const ExportVideoParams& params, const ExportFiles& files);

// The range options ("-ss", "-to") of a checked range.
std::vector<std::string> range_args(std::optional<double> start, std::optional<double> end);

ve_core::expected<void, ToolFailure> export_video(const ve_core::Project& project,
                                                  const ve_core::Sequence* sequence,
                                                  const ExportVideoParams& params);

OpResult export_video_tool(EditingContext& ctx, ExportVideoParams&& params);

// The checks both other exports share. "Clip {} has an invalid speed",
// "Clip {} has a value that is not a finite number", "Reversed clip {} is
// longer than 60 s".
ve_core::expected<void, ToolFailure> check_video_clip_values(const ve_core::VideoClip& clip);
ve_core::expected<void, ToolFailure> check_audio_clip_values(const ve_core::AudioClip& clip);
ve_core::expected<void, ToolFailure> check_text_clip_values(const ve_core::TextClip& clip);
// "Invalid export range" unless start ≥ 0, end above start, both finite.
ve_core::expected<void, ToolFailure> check_range(std::optional<double> start, std::optional<double> end);
// check_range, then "Export range is outside the timeline" for a range
// that starts at or after `duration` or ends past it.
ve_core::expected<void, ToolFailure> check_range_within(std::optional<double> start, std::optional<double> end,
                                                        double duration);
// The seconds a checked range covers of a timeline of `duration`.
double range_length(std::optional<double> start, std::optional<double> end, double duration);
// "Sequence is too long to export (over 24 hours)".
ve_core::expected<void, ToolFailure> check_duration(double duration);
// "Export size must be between 16 and 8192 pixels".
ve_core::expected<void, ToolFailure> check_size(std::uint64_t width, std::uint64_t height);

// The log forms of optional values: "None" or "Some(…)".
std::string debug_option(std::optional<VideoCodec> codec);
std::string debug_option(std::optional<AudioCodec> codec);
std::string debug_option(std::optional<FrameFormat> format);
std::string debug_option(std::optional<std::uint32_t> value);

}  // namespace ve_tools::export_ops

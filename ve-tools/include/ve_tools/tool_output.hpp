#pragma once
// The result of one tool call: a successful output of one of 23 kinds, or a
// failure text, and the JSON form the chat model reads. The editing tools
// fill the first twelve kinds; the assistant's generation and analysis tools
// fill the rest with the same type and the same encoder.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ve_core/audio_clip.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/video_clip.hpp"
#include "ve_tools/field_enums.hpp"

namespace ve_tools {

// One clip as the model sees it. Video clips carry `speed`; audio clips carry
// `volume`, `pan` and `is_muted`. Absent members are left out of the JSON.
struct ClipSummary {
    std::string id;
    std::string media_id;
    std::uint64_t track_index = 0;
    double timeline_start = 0;
    double timeline_duration = 0;
    double timeline_end = 0;
    double source_in = 0;
    double source_out = 0;
    ClipType clip_type = ClipType::Video;
    std::optional<double> speed;
    std::optional<float> volume;
    std::optional<float> pan;
    std::optional<bool> is_muted;
    friend bool operator==(const ClipSummary&, const ClipSummary&) = default;
};

ClipSummary clip_summary(const ve_core::VideoClip& clip);
ClipSummary clip_summary(const ve_core::AudioClip& clip);

struct HistoryAction {
    std::string action;
    std::string timestamp;  // always empty in this system
    bool can_undo = false;
    friend bool operator==(const HistoryAction&, const HistoryAction&) = default;
};

struct DetectedShot {
    std::uint64_t shot_number = 0;
    double start_time = 0;
    double end_time = 0;
    double duration = 0;
    friend bool operator==(const DetectedShot&, const DetectedShot&) = default;
};

struct DetectedObject {
    std::string description;
    float confidence = 0;
    double start_time = 0;
    double end_time = 0;
    friend bool operator==(const DetectedObject&, const DetectedObject&) = default;
};

struct VideoMoment {
    double start_time = 0;
    double end_time = 0;
    float relevance = 0;
    std::string description;
    friend bool operator==(const VideoMoment&, const VideoMoment&) = default;
};

// The kinds of output, each named as the model sees it in "type".
namespace output {

#define VE_TOOLS_EQ(T) friend bool operator==(const T&, const T&) = default
struct ClipId { std::string clip_id; VE_TOOLS_EQ(ClipId); };
struct ClipIds { std::vector<std::string> clip_ids; VE_TOOLS_EQ(ClipIds); };
struct Split { std::string left_clip_id; std::string right_clip_id; VE_TOOLS_EQ(Split); };
struct Count { std::uint64_t count = 0; VE_TOOLS_EQ(Count); };
struct Value { double value = 0; VE_TOOLS_EQ(Value); };
struct Bool { bool value = false; VE_TOOLS_EQ(Bool); };
struct TrackIndex { std::uint64_t index = 0; VE_TOOLS_EQ(TrackIndex); };
struct TimelineInfo {
    double duration = 0;
    std::uint64_t video_clip_count = 0;
    std::uint64_t audio_clip_count = 0;
    std::uint64_t video_track_count = 0;
    std::uint64_t audio_track_count = 0;
    double current_time = 0;
    bool is_playing = false;
    double frame_rate = 0;
    std::pair<std::uint32_t, std::uint32_t> resolution{0, 0};  // width, height
    VE_TOOLS_EQ(TimelineInfo);
};
struct ClipInfo { ClipSummary clip; VE_TOOLS_EQ(ClipInfo); };
struct ClipList { std::vector<ClipSummary> clips; VE_TOOLS_EQ(ClipList); };
struct History { std::vector<HistoryAction> actions; VE_TOOLS_EQ(History); };
struct Ok { VE_TOOLS_EQ(Ok); };
struct MediaId { std::string media_id; VE_TOOLS_EQ(MediaId); };
struct FrameData {
    std::string frame_base64;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double time = 0;
    VE_TOOLS_EQ(FrameData);
};
struct VideoData { std::string video_base64; std::string path; std::uint64_t bytes = 0; VE_TOOLS_EQ(VideoData); };
struct ShotAnalysis {
    std::vector<DetectedShot> shots;
    std::uint64_t total_shots = 0;
    std::string clip_id;
    VE_TOOLS_EQ(ShotAnalysis);
};
struct ObjectAnalysis {
    std::vector<DetectedObject> objects;
    std::uint64_t total_objects = 0;
    std::string clip_id;
    VE_TOOLS_EQ(ObjectAnalysis);
};
struct VideoGenerated { std::string path; double duration_seconds = 0; std::string prompt; VE_TOOLS_EQ(VideoGenerated); };
struct VideoGeneratedGcs { std::string gcs_uri; std::string prompt; VE_TOOLS_EQ(VideoGeneratedGcs); };
struct ImageGenerated {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string prompt;
    VE_TOOLS_EQ(ImageGenerated);
};
struct MusicGenerated { std::string path; double duration_seconds = 0; std::string prompt; VE_TOOLS_EQ(MusicGenerated); };
struct VideoUnderstanding {
    std::string analysis;
    std::string clip_id;
    std::optional<double> duration_secs;
    VE_TOOLS_EQ(VideoUnderstanding);
};
struct VideoMoments {
    std::vector<VideoMoment> moments;
    std::uint64_t total_moments = 0;
    std::string clip_id;
    VE_TOOLS_EQ(VideoMoments);
};
#undef VE_TOOLS_EQ

}  // namespace output

using ToolOutput =
    std::variant<output::ClipId, output::ClipIds, output::Split, output::Count, output::Value, output::Bool,
                 output::TrackIndex, output::TimelineInfo, output::ClipInfo, output::ClipList, output::History,
                 output::Ok, output::MediaId, output::FrameData, output::VideoData, output::ShotAnalysis,
                 output::ObjectAnalysis, output::VideoGenerated, output::VideoGeneratedGcs,
                 output::ImageGenerated, output::MusicGenerated, output::VideoUnderstanding,
                 output::VideoMoments>;

// The kind's name as written in "type" ("ClipId" … "VideoMoments").
std::string_view tool_output_kind_name(const ToolOutput& output);

// One call's outcome: an output exactly when it succeeded, an error text
// exactly when it failed. Only the two factories build one.
class ToolResult {
public:
    static ToolResult succeeded(ToolOutput output);
    static ToolResult failed(std::string error);

    bool success() const noexcept { return output_.has_value(); }
    const std::optional<ToolOutput>& output() const noexcept { return output_; }
    const std::optional<std::string>& error() const noexcept { return error_; }

    // Compiled once in the library (the output is a variant of 23 kinds).
    ToolResult(const ToolResult& other);
    ToolResult(ToolResult&& other) noexcept;
    ToolResult& operator=(const ToolResult& other);
    ToolResult& operator=(ToolResult&& other) noexcept;
    ~ToolResult();

    friend bool operator==(const ToolResult& a, const ToolResult& b);

private:
    ToolResult() = default;
    std::optional<ToolOutput> output_;
    std::optional<std::string> error_;
};

// {"data": payload, "type": kind}; `Ok` has "type" only. Keys in byte order,
// 32-bit floats widened, non-finite floats null, `ClipIds` a bare list.
ve_core::json::Value tool_output_to_json(const ToolOutput& output);
// The same object as compact text.
std::string write_tool_output_json(const ToolOutput& output);

}  // namespace ve_tools

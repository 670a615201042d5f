#pragma once
// The function-calling tools the assistant's chat model is told about: every entry
// the engine knows (the catalogue), the launch list of those actually offered, and
// the compact JSON text of the offered ones that goes into each chat request.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/json/value.hpp"

namespace ve_brain {

// How a parameter's schema is written.
enum class ParamForm {
    Text,               // {description, type "string"}
    Number,             // {description, type "number"}
    Flag,               // {description, type "boolean"}
    Choice,             // {description, enum, type "string"}
    TextList,           // {description, items {type "string"}, type "array"}
    ChoiceList,         // {description, items {enum, type "string"}, type "array"}
    ObjectList,         // {description, items {type "object"}, type "array"}
    Object,             // {description, type "object"}
    AnyValue,           // {description}: the model may pass any JSON value
    StepList,           // array of objects whose members are the parameter's fields
    UndescribedChoice,  // {enum, type "string"}, used inside a step list only
};

enum class Need : bool { Optional, Required };
enum class Offer : bool { Withheld, Offered };

// A tool either takes parameters (its entry always carries a `required` list,
// possibly empty) or takes none at all (no `required` member).
enum class ToolShape : bool { WithParams, WithoutParams };

struct ToolParam {
    std::string_view name;
    ParamForm form;
    std::initializer_list<std::string_view> choices;  // Choice, ChoiceList, UndescribedChoice
    Need need;
    std::string_view description;
    std::initializer_list<ToolParam> fields = {};  // StepList only
};

// One row of the catalogue: everything the model reads about one tool.
struct CatalogueTool {
    int number;  // position in the catalogue, counting from 1
    std::string_view name;
    Offer offer;
    std::string_view description;
    std::initializer_list<ToolParam> params;
    ToolShape shape = ToolShape::WithParams;
};

inline constexpr std::size_t tool_catalogue_size = 140;

// Every tool in catalogue order; the only place a tool's texts are written.
std::span<const CatalogueTool> tool_catalogue_table();

// Schema builders.
ve_core::json::Value string_param(std::string_view description);
ve_core::json::Value number_param(std::string_view description);
ve_core::json::Value bool_param(std::string_view description);
ve_core::json::Value string_list_param(std::string_view description);
// `values` is kept in order; an empty list is a programming error.
ve_core::json::Value enum_param(std::string_view description,
                                std::span<const std::string_view> values);
ve_core::json::Value enum_param(std::string_view description,
                                std::initializer_list<std::string_view> values);

// One catalogue entry of a tool with parameters; `required` names them in the
// order the tool lists them.
ve_core::json::Value push_tool(std::string_view name, std::string_view description,
                               ve_core::json::Object properties,
                               std::span<const std::string_view> required);
// One catalogue entry of a tool that takes no parameters (no `required` member).
ve_core::json::Value push_tool_without_params(std::string_view name,
                                              std::string_view description);

// All entries, in catalogue order. Pure: every call returns the same entries.
std::vector<ve_core::json::Value> build_tool_catalogue();

// The tools offered to the model, in catalogue order.
inline constexpr std::array<std::string_view, 88> launch_tool_names{
    "set_plan", "add_clip", "delete_clip", "move_clip", "duplicate_clip", "copy_clips",
    "cut_clips", "paste_clips", "group_clips", "ungroup_clips", "link_clips",
    "create_gap", "insert_clip", "trim_clip", "split_clip", "razor_all", "ripple_trim",
    "ripple_delete", "slip_edit", "slide_edit", "roll_edit", "extend_edit", "nudge_clip",
    "set_scale", "set_position", "set_rotation", "set_opacity", "crop_clip", "set_volume",
    "set_pan", "set_clip_mute", "audio_fade_in", "audio_fade_out", "audio_crossfade",
    "normalize_audio", "detach_audio", "set_speed", "reverse_clip", "add_transition",
    "remove_transition", "set_transition_duration", "add_text", "edit_text",
    "delete_text", "style_text", "generate_subtitles", "analyze_video",
    "extract_highlights", "translate_captions", "disable_captions", "set_caption_style",
    "add_marker", "delete_marker", "go_to_marker", "list_markers", "rename_marker",
    "add_keyframe", "delete_keyframe", "set_keyframe_value", "list_keyframes",
    "add_effect", "remove_effect", "set_effect_param", "list_effects", "add_track",
    "remove_track", "rename_track", "set_track_state", "reorder_tracks", "play", "pause",
    "toggle_playback", "seek", "seek_relative", "step_frame", "go_to_start", "go_to_end",
    "export_video", "export_audio", "export_frame", "get_timeline_info", "get_clip_info",
    "list_clips", "list_media", "undo", "redo", "get_history", "extract_clip_frame",
};

// Exact, case-sensitive: a name the model was not offered is not a launch tool.
bool is_launch_tool(std::string_view name);

// The info record "AI tool surface: {count} tools enabled for launch" on
// `ve_brain::orchestrator`.
void log_tool_surface(std::size_t count);

// Keeps the entries whose function name is on the launch list, in order, and logs
// how many were kept (log_tool_surface).
std::vector<ve_core::json::Value> apply_launch_filter(std::vector<ve_core::json::Value> catalogue);

// The offered entries and their compact JSON array text. Both are built once per
// process, on first use, and shared read-only afterwards; building them writes no
// record (each assistant that takes them up writes log_tool_surface).
const std::vector<ve_core::json::Value>& offered_tools();
const std::string& offered_tools_json();

}  // namespace ve_brain

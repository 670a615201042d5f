/*
 * Tells which tool names stand for editor actions, and builds the JSON note given as the result
 * for such an action. The lookup and the listing read one constant table, whose order is checked
 * at compile time because the lookup is a binary search. The note is assembled as text from fixed
 * pieces around the quoted name and the written arguments.
 */
#include "ve_brain/orchestrator/tool_names.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain {
namespace {

// The tools that act on the project or the player: they need the project's
// live session, which only the caller of the turn loop holds. Sorted byte-wise
// for the search below.
constexpr std::array<std::string_view, 108> editor_tools{
    "add_clip", "add_effect", "add_keyframe", "add_marker", "add_markers_from_objects",
    "add_markers_from_shots", "add_text", "add_text_behind_object", "add_track", "add_transition",
    "analyze_clip_objects", "analyze_clip_shots", "analyze_media", "analyze_video",
    "apply_masks_to_all_text_clips", "audio_crossfade", "audio_fade_in", "audio_fade_out", "clean_up",
    "clear_text_mask", "copy_clips", "create_gap", "crop_clip", "cut_clips", "delete_clip", "delete_keyframe",
    "delete_marker", "delete_text", "detach_audio", "disable_captions", "duplicate_clip", "edit_text",
    "export_audio", "export_frame", "export_video", "extend_edit", "extract_clip_frame", "extract_highlights",
    "generate_image", "generate_music", "generate_subtitles", "generate_video", "get_clip_info",
    "get_clip_video_base64", "get_history", "get_timeline_info", "go_to_end", "go_to_marker", "go_to_start",
    "group_clips", "import_generated_media", "insert_clip", "link_clips", "list_clips", "list_effects",
    "list_keyframes", "list_markers", "list_media", "mask_object", "move_clip", "normalize_audio",
    "nudge_clip", "outpaint_clip", "paste_clips", "pause", "play", "razor_all", "redo", "remove_effect",
    "remove_track", "remove_transition", "rename_marker", "rename_track", "reorder_tracks",
    "replace_clip_with_media", "reverse_clip", "ripple_delete", "ripple_trim", "roll_edit",
    "search_video_moments", "seek", "seek_relative", "set_caption_style", "set_clip_mute", "set_effect_param",
    "set_keyframe_value", "set_opacity", "set_pan", "set_position", "set_rotation", "set_scale", "set_speed",
    "set_text_mask", "set_track_state", "set_transition_duration", "set_volume", "slide_edit", "slip_edit",
    "split_at_shots", "split_clip", "step_frame", "style_text", "toggle_playback", "translate_captions",
    "trim_clip", "understand_video", "undo", "ungroup_clips",
};

// Strict less-than between neighbours refuses a swapped pair and a repeated name alike. It also
// catches an array size larger than the list: the left-over entries would be empty views, which
// sort before any name.
constexpr bool sorted_and_unique() {
    for (std::size_t i = 1; i < editor_tools.size(); ++i) {
        if (!(editor_tools[i - 1] < editor_tools[i])) return false;
    }
    return true;
}
static_assert(sorted_and_unique(), "the editor tool table must stay sorted, each name once");

}  // namespace

// The match is exact and case-sensitive, so a misspelt or empty name counts as no editor tool. A
// search among 108 names takes about seven halvings.
bool classify_tool_name(std::string_view name) noexcept {
    return std::ranges::binary_search(editor_tools, name);
}

// The span views the constant table itself, so it stays valid for the whole program.
std::span<const std::string_view> editor_tool_names() noexcept { return editor_tools; }

ToolResult editor_action_note(std::string_view name, const ve_core::json::Value& arguments) {
    // The fixed members are put in as text around the two values: a note is
    // asked for on every editor name that reaches the executor.
    std::string text;
    // The 64 is extra room for what follows the name; long arguments only make the string grow.
    text.reserve(ve_core::json::quoted_size(name) + 64);
    text.append(editor_note_text::before_name);
    ve_core::json::append_quoted(text, name);
    text.append(editor_note_text::before_arguments);
    // The writer takes over the text so far and appends to it, so the arguments land right behind
    // the fixed piece. Until take() hands the string back, text is moved from and must not be
    // used.
    ve_core::json::Writer w(ve_core::json::Layout::Compact, std::move(text), ve_core::json::Writer::Append{});
    w.value(arguments);
    text = std::move(w).take();
    text.append(editor_note_text::after_arguments);
    return ToolResult::from_text(std::move(text));
}

}  // namespace ve_brain

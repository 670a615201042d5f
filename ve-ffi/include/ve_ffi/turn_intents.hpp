#pragma once
// What one chat turn hands back for the application to do itself (move its
// player, step its undo stack, start subtitles, highlights or an analysis), and
// the editor actions the turn answers that way instead of editing the project.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/json/value.hpp"
#include "ve_core/project.hpp"
#include "ve_ffi/editor_tool_message.hpp"

namespace ve_ffi {

// Frames one step_frame call may move.
inline constexpr std::uint32_t max_frame_steps = 600;
// Undo (and redo) steps one message may ask for: the application's undo depth.
inline constexpr std::uint32_t max_history_steps = 60;
// Used when the active sequence has no usable frame rate.
inline constexpr double fallback_frame_rate = 30;

// What the tools that start an application job tell the model.
inline constexpr std::string_view subtitles_note =
    "Subtitles are being generated now (transcribing the audio); they'll appear on the timeline in a few seconds. "
    "Tell the user it's underway \u2014 do NOT claim they're already visible.";
inline constexpr std::string_view highlights_note =
    "Finding the key moments now (TwelveLabs); they'll appear as add-to-media-pool cards in the chat. Tell the "
    "user it's underway.";
inline constexpr std::string_view analysis_note =
    "The video is being analyzed now (TwelveLabs); the answer will appear in the chat shortly. Tell the user it's "
    "underway \u2014 do NOT make up what's in the video yourself.";

// What the application applies itself after the turn.
struct TurnIntents {
    double playhead = 0;
    bool playing = false;
    bool playback_changed = false;
    std::uint32_t undo = 0;
    std::uint32_t redo = 0;
    bool subtitles = false;
    std::optional<std::string> analyze_video;
    bool extract_highlights = false;
};

// The start of a turn: a playhead that is negative or not finite reads as 0.
TurnIntents initial_intents(double playhead, bool playing);

// Runs the actions the turn answers itself (playback, undo, redo and the three
// application jobs) on `intents`; none for every other name. `arguments`
// wrapped in an "arguments" member are unwrapped first; numbers that are not
// finite are ignored.
std::optional<ExecutionResult> apply_intent_action(std::string_view name, const ve_core::json::Value& arguments,
                                                   TurnIntents& intents, const ve_core::Project& project);

// The latest end of a video or audio clip in any sequence; 0 without one.
// Clips whose start or duration is not finite are skipped.
double project_end_time(const ve_core::Project& project);

// Tools that only look: their success changes nothing to save.
bool is_read_only_tool(std::string_view name);

}  // namespace ve_ffi

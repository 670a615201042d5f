#pragma once
// One chat message from the user, run as a whole assistant turn against the
// project's live session: every editor action the assistant asks for runs on
// the session's document as it is at that moment, playback, undo and the
// application's own jobs come back as intents, and the project file is written
// once at the end when something changed.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/project.hpp"
#include "ve_ffi/editor_tool_message.hpp"
#include "ve_ffi/records.hpp"
#include "ve_project/session/project_session.hpp"

namespace ve_ffi {

// Editor actions run per message; the one after the last is answered, not run.
inline constexpr std::uint32_t max_editor_actions = 50;
// Frames one step_frame call may move.
inline constexpr std::uint32_t max_frame_steps = 600;
// Undo (and redo) steps one message may ask for: the application's undo depth.
inline constexpr std::uint32_t max_history_steps = 60;
// Used when the active sequence has no usable frame rate.
inline constexpr double fallback_frame_rate = 30;

inline constexpr std::string_view action_limit_text =
    "I stopped after 50 editor actions in one request. Ask me to continue if there is more to do.";
inline constexpr std::string_view action_limit_reason = "Not executed: too many editor actions in one request.";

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

// The live session a turn works on.
struct TurnSession {
    std::string project_path;
    // The session holding edits of this turn not yet written to the file.
    std::shared_ptr<ve_project::ProjectSession> unsaved;
    // An action changed the project.
    bool changed = false;
    // The project as this turn last left `known`'s document at `known_version`:
    // while nothing else has written to it since, the next action starts from
    // this copy instead of reading the document again.
    std::shared_ptr<ve_project::ProjectSession> known;
    vesk::VersionVector known_version;
    std::optional<ve_core::Project> known_project;
};

struct TurnEnd {
    std::string text;
    // The error that ended the turn early, after the actions before it ran.
    std::optional<FfiError> failure;
};

// The turn on the engine's runtime: `assistant` is the caller's for the call.
asio::awaitable<TurnEnd> run_chat_turn(ve_brain::Orchestrator& assistant, TurnSession& session,
                                       std::string message, TurnIntents& intents);

ve_core::expected<FfiBrainReply, FfiError> brain_send(Str project_path, Str message, F64 playhead, Bool playing);

}  // namespace ve_ffi

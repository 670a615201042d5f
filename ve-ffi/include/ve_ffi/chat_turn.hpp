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
#include "ve_ffi/editor_tool_message.hpp"
#include "ve_ffi/records.hpp"
#include "ve_ffi/turn_intents.hpp"
#include "ve_project/session/project_session.hpp"

namespace ve_ffi {

// Editor actions run per message; the one after the last is answered, not run.
inline constexpr std::uint32_t max_editor_actions = 50;
inline constexpr std::string_view action_limit_text =
    "I stopped after 50 editor actions in one request. Ask me to continue if there is more to do.";
inline constexpr std::string_view action_limit_reason = "Not executed: too many editor actions in one request.";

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

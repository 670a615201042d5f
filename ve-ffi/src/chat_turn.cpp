#include "ve_ffi/chat_turn.hpp"

// g++ 12 pairs the coroutine frame's sized delete with the wrong new in the turn
// coroutine below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <spdlog/logger.h>

#include <optional>
#include <utility>

#include "ve_brain/orchestrator/conversation_memory.hpp"
#include "ve_brain/orchestrator/turn_loop.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/runtime_presence.hpp"
#include "ve_core/utf8.hpp"
#include "ve_ffi/assistant_slot.hpp"
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/vesk_codec/messages.hpp"
#include "ve_tools/brain_bridge.hpp"

namespace ve_ffi {
namespace {

// The logged result is cut here: a clip list of a long timeline would flood the log.
constexpr std::size_t logged_result_bytes = 500;

spdlog::logger& turn_logger() {
    static spdlog::logger& logger = ve_core::log::logger("ve_brain::orchestrator");
    return logger;
}

void log_execution(const ExecutionResult& r) {
    auto& logger = turn_logger();
    if (!logger.should_log(spdlog::level::info)) return;
    const std::string written = r.result.text();
    logger.info("Received execution result for {}: success={}, result={}", r.action, r.success,
                ve_core::utf8_prefix(written, logged_result_bytes));
}

// The project of `session` as it is now: the turn's own copy when the
// document has not moved since the turn last left it, else read afresh.
ve_core::expected<ve_core::Project, FfiError> current_project(
    const std::shared_ptr<ve_project::ProjectSession>& session, TurnSession& turn) {
    if (turn.known_project && turn.known == session && session->doc().oplog_vv() == turn.known_version) {
        ve_core::Project project = std::move(*turn.known_project);
        turn.known_project.reset();
        return project;
    }
    turn.known_project.reset();
    auto project = session->project();
    if (!project) return ve_core::unexpected(FfiError::parse(project.error().message));
    return std::move(*project);
}

void remember_project(const std::shared_ptr<ve_project::ProjectSession>& session, TurnSession& turn,
                      ve_core::Project project) {
    turn.known = session;
    turn.known_version = session->doc().oplog_vv();
    turn.known_project = std::move(project);
}

// The session's document, as it is, into its working file.
ve_core::expected<void, FfiError> save_session(const std::shared_ptr<ve_project::ProjectSession>& session,
                                               TurnSession& turn) {
    std::optional<ve_project::PendingFileWrite> pending;
    {
        auto held = session->hold();
        auto project = current_project(session, turn);
        if (!project) return ve_core::unexpected(std::move(project.error()));
        auto staged = session->stage_save(*project);
        if (!staged) return ve_core::unexpected(FfiError::io(std::move(staged.error().message)));
        pending.emplace(std::move(*staged));
    }
    if (auto written = pending->write(); !written) return ve_core::unexpected(FfiError::io(written.error().message));
    return {};
}

// The session to work on now. When the one this turn changed was replaced or
// dropped meanwhile, its file is closed: its edits move into the session
// registered now (opened when there is none), which writes them from here on.
ve_core::expected<std::shared_ptr<ve_project::ProjectSession>, FfiError> live_session(TurnSession& turn) {
    auto live = ensure_session(turn.project_path);
    if (!live) return ve_core::unexpected(std::move(live.error()));
    if (!turn.unsaved || *live == turn.unsaved) return live;
    std::optional<vesk::ByteVec> edits;
    {
        auto held = turn.unsaved->hold();
        auto exported = turn.unsaved->export_();
        if (!exported) return ve_core::unexpected(FfiError::io(std::move(exported.error().message)));
        edits = std::move(*exported);
    }
    {
        // A plain import: the edits are this copy's own, still to be sent to peers.
        auto held = (*live)->hold();
        auto imported = (*live)->doc().import(*edits);
        if (!imported) {
            namespace codec = ve_project::vesk_codec;
            return ve_core::unexpected(
                FfiError::io(codec::mapping_error(codec::msg::import_remote, codec::inner_text(imported.error())).message));
        }
        (*live)->doc().commit();
    }
    turn.unsaved = *live;
    return live;
}

// One pending action against the live project, on the runtime's blocking pool:
// the session's lock is held only while the project is read, edited and written
// back into the document.
ve_core::expected<ExecutionResult, FfiError> run_action(const ve_brain::PendingEditorAction& action,
                                                        TurnSession& turn, TurnIntents& intents,
                                                        ve_tools::PlaybackState& playback,
                                                        ve_tools::EditWorkspace& workspace) {
    auto session = live_session(turn);
    if (!session) return ve_core::unexpected(std::move(session.error()));
    auto held = (*session)->hold();
    auto project = current_project(*session, turn);
    if (!project) return ve_core::unexpected(std::move(project.error()));

    std::optional<std::string> call_id;
    if (!action.call_id.empty()) call_id = action.call_id;
    if (auto answered = apply_intent_action(action.name, action.arguments, intents, *project)) {
        answered->tool_call_id = std::move(call_id);
        remember_project(*session, turn, std::move(*project));
        return std::move(*answered);
    }
    ve_tools::EditingContext context{*project, playback, workspace};
    const ve_tools::ToolResult outcome = ve_tools::execute_tool_call(action.name, action.arguments, context);
    ExecutionResult result = execution_result(action.name, outcome, std::move(call_id));
    if (!result.success) return result;  // the copy may be half-edited: read afresh next time
    if (is_read_only_tool(action.name)) {
        remember_project(*session, turn, std::move(*project));
        return result;
    }
    if (auto applied = (*session)->apply_project(*project); !applied) {
        // The document refused the edited project: the model learns the edit did not happen.
        result.success = false;
        result.result = {};
        result.error = applied.error().message;
        return result;
    }
    turn.unsaved = *session;
    turn.changed = true;
    remember_project(*session, turn, std::move(*project));
    return result;
}

}  // namespace

asio::awaitable<TurnEnd> run_chat_turn(ve_brain::Orchestrator& assistant, TurnSession& session, std::string message,
                                       TurnIntents& intents) {
    ve_brain::begin_user_turn(assistant, std::move(message));
    // The tools' own view of playback and their selection, clipboard and history
    // last for this message only.
    ve_tools::PlaybackState playback;
    ve_tools::EditWorkspace workspace;
    std::uint32_t actions = 0;

    auto outcome = co_await ve_brain::run_turn(assistant);
    while (true) {
        if (!outcome) co_return TurnEnd{{}, FfiError::io(std::move(outcome.error()))};
        if (!outcome->pending) co_return TurnEnd{std::move(outcome->text), std::nullopt};
        const ve_brain::PendingEditorAction action = std::move(*outcome->pending);
        if (++actions > max_editor_actions) {
            // Every call the model made gets an answer, or the next request is refused.
            ve_brain::answer_unanswered_calls(assistant, action_limit_reason);
            co_return TurnEnd{std::string(action_limit_text), std::nullopt};
        }
        auto result = co_await ve_core::runtime::run_blocking(ve_core::runtime::engine_runtime(), [&] {
            return run_action(action, session, intents, playback, workspace);
        });
        if (!result) co_return TurnEnd{{}, std::move(result.error())};
        log_execution(*result);
        std::string content = result_text(*result);
        ve_brain::record_editor_action(assistant, action, result->success, std::move(result->error),
                                       std::move(result->result), std::move(content));
        outcome = co_await ve_brain::run_turn(assistant);
    }
}

ve_core::expected<FfiBrainReply, FfiError> brain_send(Str project_path, Str message, F64 playhead, Bool playing) {
    auto token = auth::auth_access_token();
    if (!token) return ve_core::unexpected(std::move(token.error()));
    // Refused before any lock is taken, so a misplaced call poisons nothing.
    if (ve_core::runtime::on_engine_runtime_worker()) {
        ve_core::invariant_failed("brain_send called on an engine runtime thread");
    }
    TurnSession session;
    {
        auto live = ensure_session(project_path);
        if (!live) return ve_core::unexpected(std::move(live.error()));
        auto held = (*live)->hold();
        auto project = (*live)->project();
        if (!project) return ve_core::unexpected(FfiError::parse(project.error().message));
        remember_project(*live, session, std::move(*project));
    }
    session.project_path = std::move(project_path);

    TurnIntents intents = initial_intents(playhead, playing);
    TurnEnd end;
    {
        // Out of its slot for the turn: the slot's lock is not held while the model
        // answers and the actions run.
        BorrowedAssistant assistant(*token);
        auto ran = ve_core::runtime::engine_runtime().block_on(
            run_chat_turn(assistant.get(), session, std::move(message), intents));
        if (!ran) ve_core::invariant_failed(ran.error().text());
        end = std::move(*ran);
    }

    if (session.unsaved) {
        // Edits already live in the session's document; the file follows them
        // even when the turn failed later on.
        auto live = live_session(session);
        auto saved = live ? save_session(*live, session) : ve_core::expected<void, FfiError>(ve_core::unexpected(live.error()));
        if (!saved && !end.failure) return ve_core::unexpected(std::move(saved.error()));
    }
    if (end.failure) return ve_core::unexpected(std::move(*end.failure));

    FfiBrainReply reply;
    reply.text = std::move(end.text);
    reply.changed = session.changed;
    reply.playback_changed = intents.playback_changed;
    reply.playhead = intents.playhead;
    reply.playing = intents.playing;
    reply.undo = intents.undo;
    reply.redo = intents.redo;
    reply.subtitles = intents.subtitles;
    reply.analyze_video = std::move(intents.analyze_video);
    reply.extract_highlights = intents.extract_highlights;
    return reply;
}

}  // namespace ve_ffi

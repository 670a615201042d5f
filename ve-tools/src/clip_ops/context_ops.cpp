/*
 * Handles the state around the clips: playback flags, playhead, selection, history and a summary
 * of the active sequence. Playback and selection only set fields in the context and work without a
 * sequence. Undo and redo walk a shared cursor over the history entries and copy the stored
 * sequences over the active one, while the history listing reads the same cursor to mark entries.
 */
#include "ve_tools/clip_ops/context_ops.hpp"

namespace ve_tools::clip_ops {

namespace {
constexpr std::uint64_t default_history_limit = 50;
}  // namespace

OpResult play(EditingContext& ctx) {
    ctx.playback.playing = true;
    return output::Bool{true};
}

OpResult pause(EditingContext& ctx) {
    ctx.playback.playing = false;
    return output::Bool{false};
}

OpResult toggle_playback(EditingContext& ctx) {
    ctx.playback.playing = !ctx.playback.playing;
    return output::Bool{ctx.playback.playing};
}

OpResult go_to_start(EditingContext& ctx) {
    ctx.playback.playhead = 0.0;
    return output::Value{0.0};
}

// The workspace holds a single selected id, so only the first is kept, though the answer counts
// them all. An empty list clears the selection.
OpResult select_clips(EditingContext& ctx, SelectClipsParams&& params) {
    const auto count = static_cast<std::uint64_t>(params.clip_ids.size());
    if (params.clip_ids.empty()) {
        ctx.workspace.selected_clip_id.reset();
    } else {
        ctx.workspace.selected_clip_id = std::move(params.clip_ids.front());
    }
    return output::Count{count};
}

OpResult undo(EditingContext& ctx, UndoParams&& params) {
    auto& history = ctx.workspace.history;
    auto* sequence = active_sequence(ctx);
    std::uint64_t restored = 0;
    // Bounded by the cursor, whatever `steps` says.
    for (std::uint64_t step = 0; step < params.steps && history.cursor > 0; ++step) {
        // The cursor drops before the read, so it is always a valid index here. From cursor 3 with
        // 5 steps, entries 2, 1 and 0 are copied in turn and the answer is 3.
        --history.cursor;
        if (sequence != nullptr) {
            *sequence = history.entries[history.cursor].sequence;
            ++restored;
        }
    }
    return output::Count{restored};
}

OpResult redo(EditingContext& ctx, RedoParams&& params) {
    auto& history = ctx.workspace.history;
    auto* sequence = active_sequence(ctx);
    std::uint64_t restored = 0;
    for (std::uint64_t step = 0; step < params.steps && history.cursor < history.entries.size(); ++step) {
        // Reads at the cursor and then advances it; the loop ends when the cursor equals the
        // number of entries.
        if (sequence != nullptr) {
            *sequence = history.entries[history.cursor].sequence;
            ++restored;
        }
        ++history.cursor;
    }
    return output::Count{restored};
}

OpResult get_history(EditingContext& ctx, GetHistoryParams&& params) {
    const auto& entries = ctx.workspace.history.entries;
    const auto cursor = ctx.workspace.history.cursor;
    const std::uint64_t limit = params.limit.value_or(default_history_limit);
    output::History out;
    // Newest first. The counter stays one above the position, so the unsigned value never wraps
    // below zero, and an empty history or a limit of 0 gives an empty list.
    for (std::size_t p = entries.size(); p > 0 && out.actions.size() < limit; --p) {
        const std::size_t position = p - 1;
        // The flag is true for entries below the cursor: with three entries and cursor 2, the list
        // runs false, true, true.
        out.actions.push_back(HistoryAction{entries[position].label, "", position < cursor});
    }
    return out;
}

OpResult get_timeline_info(EditingContext& ctx) {
    const auto* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    output::TimelineInfo info;
    info.duration = s->duration();
    info.video_clip_count = s->video_clips.size();
    info.audio_clip_count = s->audio_clips.size();
    info.video_track_count = s->video_tracks.size();
    info.audio_track_count = s->audio_tracks.size();
    // The playhead and playing flag come from the context, not from the sequence.
    info.current_time = ctx.playback.playhead;
    info.is_playing = ctx.playback.playing;
    info.frame_rate = s->frame_rate;
    info.resolution = s->resolution;
    return info;
}

}  // namespace ve_tools::clip_ops

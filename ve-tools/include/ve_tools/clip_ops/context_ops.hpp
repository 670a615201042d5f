#pragma once
// The operations answered from the editing context alone: playback switches,
// the selection, the undo history and the timeline summary.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

OpResult play(EditingContext& ctx);
OpResult pause(EditingContext& ctx);
OpResult toggle_playback(EditingContext& ctx);
// Needs no sequence.
OpResult go_to_start(EditingContext& ctx);
// Selects the first id (which need not exist); an empty list clears.
OpResult select_clips(EditingContext& ctx, SelectClipsParams&& params);
// Steps back through the history; each step restores a snapshot into the
// active sequence and counts only when there is one.
OpResult undo(EditingContext& ctx, UndoParams&& params);
OpResult redo(EditingContext& ctx, RedoParams&& params);
// Newest first, at most `limit` (50 by default).
OpResult get_history(EditingContext& ctx, GetHistoryParams&& params);
OpResult get_timeline_info(EditingContext& ctx);

}  // namespace ve_tools::clip_ops

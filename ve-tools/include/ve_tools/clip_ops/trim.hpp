#pragma once
// Trims: move one edge of a clip, by a new source bound (`trim_clip`), by a
// timeline distance that shifts the rest of the track (`ripple_trim`), or to
// an absolute time (`extend_edit`). Every frame that stays on the timeline
// keeps its time, reversed clips included; a refused edit changes nothing.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

// Sets `source_in` and/or `source_out`; the clip's edges follow, and so does
// its linked clip of the other kind.
OpResult trim_clip(EditingContext& ctx, TrimClipParams&& params);
// Moves an edge by `delta` and shifts the later clips of the same track.
OpResult ripple_trim(EditingContext& ctx, RippleTrimParams&& params);
// Moves an edge to `target_time`.
OpResult extend_edit(EditingContext& ctx, ExtendEditParams&& params);

}  // namespace ve_tools::clip_ops

#pragma once
// Putting clips on the active sequence, taking them off and moving them.
// Every clip an operation writes passes the clip guard first, and a track
// index above the bound is refused, so a refusal changes nothing.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

// A new clip over the media's source range (to the media's end when no out
// point is given); tracks are added up to its index. Overlaps are allowed.
OpResult add_clip(EditingContext& ctx, AddClipParams&& params);
// As add_clip, after pushing every clip at or after the start right by the
// new clip's length: on all tracks (text clips included), or only on its own
// track. Markers stay.
OpResult insert_clip(EditingContext& ctx, InsertClipParams&& params);
// Removes every clip of the kind with the id, and with `delete_linked` the
// clips its link names; an unknown id is not an error.
OpResult delete_clip(EditingContext& ctx, DeleteClipParams&& params);
// A plain copy (source range, speed or level and pan; nothing else) right
// after the clip or where asked. No track is added for it.
OpResult duplicate_clip(EditingContext& ctx, DuplicateClipParams&& params);
// New start and/or track; the linked clip follows the change of start.
OpResult move_clip(EditingContext& ctx, MoveClipParams&& params);
// Shifts by seconds or frames, stopping at 0; linked clips stay.
OpResult nudge_clip(EditingContext& ctx, NudgeClipParams&& params);
// Shifts clips at or after `time` by `duration` (left when negative); a track
// filter applies to the kind it names, text clips always move.
OpResult create_gap(EditingContext& ctx, CreateGapParams&& params);

}  // namespace ve_tools::clip_ops

#pragma once
// Named clip groups and the link between a video clip and its audio.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

// A new group of the clips found; a clip leaves the group it was in. The
// group is added even when empty; answers its id.
OpResult group_clips(EditingContext& ctx, GroupClipsParams&& params);
// Removes the group and clears its video and audio members' group; answers
// how many ids it listed.
OpResult ungroup_clips(EditingContext& ctx, UngroupClipsParams&& params);
// Links a video clip and an audio clip both ways; a former partner that still
// points back is let go. A missing side is skipped.
OpResult link_clips(EditingContext& ctx, LinkClipsParams&& params);

}  // namespace ve_tools::clip_ops

#pragma once
// Describing clips of the active sequence to the model.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

OpResult get_clip_info(EditingContext& ctx, GetClipInfoParams&& params);
// Video and audio clips (never text), filtered by kind, track and a time
// range that both ends touch, ordered by start (video before audio at equal
// starts).
OpResult list_clips(EditingContext& ctx, ListClipsParams&& params);

}  // namespace ve_tools::clip_ops

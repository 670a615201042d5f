#pragma once
// Removes a time range from the chosen tracks and closes the gap: clips
// inside go, clips across it are cut, later clips move back.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

// Counts the clips removed or cut. A range before 0 only counts from 0.
OpResult ripple_delete(EditingContext& ctx, RippleDeleteParams&& params);

}  // namespace ve_tools::clip_ops

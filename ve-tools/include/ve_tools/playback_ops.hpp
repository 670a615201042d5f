#pragma once
// Playhead moves within the active sequence. The playhead never goes below 0
// or takes a value that is not a number; each move answers the time it
// computed.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::playback_ops {

// To `time`, kept within 0 and the sequence end.
OpResult seek(EditingContext& ctx, SeekParams&& params);
// By `delta`, kept within 0 and the sequence end.
OpResult seek_relative(EditingContext& ctx, SeekRelativeParams&& params);
// By whole frames: forward stops at the end, backward at 0. At a frame rate
// of 0 forward lands on the end and backward on 0.
OpResult step_frame(EditingContext& ctx, StepFrameParams&& params);
OpResult go_to_end(EditingContext& ctx);

}  // namespace ve_tools::playback_ops

#pragma once
// Playback speed and direction of video clips.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

// A positive speed; the clip's length follows from its source range, and a
// reversed clip stays reversed. With `ripple` the later clips of its track
// follow its end. Linked audio is left alone.
OpResult set_speed(EditingContext& ctx, SetSpeedParams&& params);
// Flips the direction (the sign of the speed).
OpResult reverse_clip(EditingContext& ctx, ReverseClipParams&& params);

}  // namespace ve_tools::clip_ops

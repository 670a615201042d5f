#pragma once
// Cuts at one time: `split_clip` cuts one clip (and the audio linked to a
// video clip), `razor_all` every video and audio clip running across the
// time. The left part keeps the clip's id; each right part is a whole copy
// with a new id.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

OpResult split_clip(EditingContext& ctx, SplitClipParams&& params);
// Counts the clips it split; text clips are never split.
OpResult razor_all(EditingContext& ctx, RazorAllParams&& params);

}  // namespace ve_tools::clip_ops

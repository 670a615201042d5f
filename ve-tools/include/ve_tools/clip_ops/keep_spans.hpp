#pragma once
// Keeps only the listed time spans of every video and audio clip and closes
// the rest up, so the kept spans follow one another from 0.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

// Counts the pieces kept. Spans are clamped to start at 0, empty ones
// dropped, and spans closer than a microsecond merged.
OpResult apply_keep_spans(EditingContext& ctx, ApplyKeepSpansParams&& params);

}  // namespace ve_tools::clip_ops

#pragma once
// Edits that keep a clip's length or its neighbours' shared edge: slip (new
// source window, same place), slide (same source, moved between neighbours
// that give and take the time) and roll (the cut between two clips moves).
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

// Shifts both source bounds by `delta`; position and duration stay.
OpResult slip_edit(EditingContext& ctx, SlipEditParams&& params);
// Moves the clip by `delta`; a neighbour on its track ending exactly at its
// start grows, one starting exactly at its end shrinks from the front.
OpResult slide_edit(EditingContext& ctx, SlideEditParams&& params);
// Lengthens the left clip's end and shortens the right clip's start by
// `delta`; both clips are found before either changes.
OpResult roll_edit(EditingContext& ctx, RollEditParams&& params);

}  // namespace ve_tools::clip_ops

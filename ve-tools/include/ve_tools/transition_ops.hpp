#pragma once
// Transitions at the two edges of a clip. Audio clips have none; for them the
// same tools set the fade at that edge.
#include "ve_core/transition.hpp"
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::transition_ops {

// The stored type of a tool type: custom is stored as a cross dissolve.
ve_core::TransitionKind model_transition_kind(TransitionType type);

// Replaces the edge's transition (direction left, easing linear), or sets the
// audio fade. The length may be 0 but not negative.
OpResult add_transition(EditingContext& ctx, AddTransitionParams&& params);
// Removing what is absent is no error.
OpResult remove_transition(EditingContext& ctx, RemoveTransitionParams&& params);
// Needs a transition at a video clip's edge; sets an audio fade in any case.
OpResult set_transition_duration(EditingContext& ctx, SetTransitionDurationParams&& params);

}  // namespace ve_tools::transition_ops

#pragma once
// Keyframes on one property of a video or audio clip. A clip keeps one track
// per property in time order, and two keyframes never sit within 0.001 s of
// each other.
#include "ve_core/keyframe.hpp"
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::keyframe_ops {

// The model property a tool property keys; "scale" keys scale_x.
ve_core::AnimatableProperty model_property(KeyframeProperty property);

// Replaces keyframes within 0.001 s (inclusive); linear unless given.
OpResult add_keyframe(EditingContext& ctx, AddKeyframeParams&& params);
// Removes keyframes within 0.001 s (inclusive); an emptied track stays.
OpResult delete_keyframe(EditingContext& ctx, DeleteKeyframeParams&& params);
// The first keyframe less than 0.001 s away, if any; creates nothing.
OpResult set_keyframe_value(EditingContext& ctx, SetKeyframeValueParams&& params);
// The keyframes of one property, or of all when none is given.
OpResult list_keyframes(EditingContext& ctx, ListKeyframesParams&& params);

}  // namespace ve_tools::keyframe_ops

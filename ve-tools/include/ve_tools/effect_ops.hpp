#pragma once
// Effects stored on video and audio clips; playback and export apply them.
#include <string_view>

#include "ve_core/effect.hpp"
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::effect_ops {

// One of the eighteen named types by its name or an alias, in any letter
// case; any other name is a custom type carrying the name as given. Never
// fails.
ve_core::EffectType parse_effect_type(std::string_view name);

// Appends a new enabled effect; the members of an object `params` that are
// numbers, flags or texts become its parameters.
OpResult add_effect(EditingContext& ctx, AddEffectParams&& params);
// Removes every effect of the type; none is not an error.
OpResult remove_effect(EditingContext& ctx, RemoveEffectParams&& params);
// Sets one parameter on the first effect of the type. The value's kind is
// checked before the clip is looked up.
OpResult set_effect_param(EditingContext& ctx, SetEffectParamParams&& params);
// The number of named types; needs no sequence.
OpResult list_effects(EditingContext& ctx);

}  // namespace ve_tools::effect_ops

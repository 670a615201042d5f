#pragma once
// The Debug names of model enumerations, as change records show them.
#include <string>
#include <string_view>

#include "ve_core/effect.hpp"
#include "ve_core/track.hpp"
#include "ve_core/transition.hpp"

namespace ve_core {

// `Blur` ... `Delay`, or `Custom("name")` with the name debug-quoted.
std::string effect_type_debug_name(const EffectType& type);
// `CrossDissolve` ... `Iris`.
std::string_view transition_kind_debug_name(TransitionKind kind);
// `Video` or `Audio`.
std::string_view track_kind_debug_name(TrackKind kind);

}  // namespace ve_core

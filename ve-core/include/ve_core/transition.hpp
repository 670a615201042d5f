/*
 * Describes how one clip gives way to another as a kind, a duration, a direction and an easing,
 * and declares the JSON form of each. The enum readers return a json::Result, and the EnumNames
 * arrays at the end follow enumerator order, so a new enumerator needs its name at the same
 * position.
 */
#pragma once
#include <optional>

#include "ve_core/json/kinds.hpp"

namespace ve_core {

enum class TransitionKind { CrossDissolve, Fade, Wipe, Slide, Push, Zoom, Iris };
enum class TransitionDirection { Left, Right, Up, Down };
enum class Easing { Linear, EaseIn, EaseOut, EaseInOut };

struct Transition {
    TransitionKind transition_type = TransitionKind::CrossDissolve;
    double duration = 0;
    // Held whatever transition_type is, so it takes part in equality for every kind.
    TransitionDirection direction = TransitionDirection::Left;
    Easing easing = Easing::Linear;
    // Durations compare exactly; a NaN duration makes a transition unequal to itself.
    friend bool operator==(const Transition&, const Transition&) = default;

    // null gives none.
    static json::Result<std::optional<Transition>> read_json(json::Source& s);
    // One transition as a compact object; fails only for a non-finite duration.
    void write_json(json::Writer& w) const;
};

json::Result<TransitionKind> read_json_transition_kind(json::Source& s);
json::Result<TransitionDirection> read_json_transition_direction(json::Source& s);
json::Result<Easing> read_json_easing(json::Source& s);

}  // namespace ve_core

template <>
struct ve_core::json::EnumNames<ve_core::TransitionKind> {
    static constexpr std::string_view names[] = {"cross_dissolve", "fade", "wipe", "slide", "push", "zoom", "iris"};
};
template <>
struct ve_core::json::EnumNames<ve_core::TransitionDirection> {
    static constexpr std::string_view names[] = {"left", "right", "up", "down"};
};
template <>
struct ve_core::json::EnumNames<ve_core::Easing> {
    static constexpr std::string_view names[] = {"linear", "ease_in", "ease_out", "ease_in_out"};
};

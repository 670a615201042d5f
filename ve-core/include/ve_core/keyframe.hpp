/*
 * Holds animation tracks as plain data and declares how they pass to and from JSON. A track ties
 * one property to its list of keyframes, and the name tables at the end give the JSON texts of
 * both enumerations.
 */
#pragma once
#include <string>
#include <vector>

#include "ve_core/json/kinds.hpp"

namespace ve_core {

enum class AnimatableProperty { Opacity, ScaleX, ScaleY, PositionX, PositionY, Rotation, Volume, Pan };
enum class Interpolation { Linear, Bezier, Hold, EaseIn, EaseOut, EaseInOut };

struct Keyframe {
    double time = 0;
    double value = 0;
    Interpolation interpolation = Interpolation::Linear;
    // Compares the doubles exactly, with no tolerance; a keyframe holding NaN is unequal even to
    // itself.
    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct KeyframeTrack {
    AnimatableProperty property = AnimatableProperty::Opacity;
    std::vector<Keyframe> keyframes;  // in the order given, never sorted here
    // Order counts: the same keyframes listed in another order make an unequal track.
    friend bool operator==(const KeyframeTrack&, const KeyframeTrack&) = default;

    // A JSON array of keyframe tracks.
    static json::Result<std::vector<KeyframeTrack>> read_json(json::Source& s);
};

json::Result<std::vector<Keyframe>> read_json_keyframe_list(json::Source& s);
json::Result<AnimatableProperty> read_json_animated_property(json::Source& s);
json::Result<Interpolation> read_json_interpolation(json::Source& s);
void write_keyframe_tracks_json(json::Writer& w, const std::vector<KeyframeTrack>& tracks);

}  // namespace ve_core

template <>
struct ve_core::json::EnumNames<ve_core::AnimatableProperty> {
    // Kept in the enumerators' order: PositionX is 3, and so is the index of "position_x".
    static constexpr std::string_view names[] = {"opacity",    "scale_x",  "scale_y", "position_x",
                                                 "position_y", "rotation", "volume",  "pan"};
};
template <>
struct ve_core::json::EnumNames<ve_core::Interpolation> {
    // Same order as Interpolation, so Hold and "hold" both sit at 2; change the two lists
    // together.
    static constexpr std::string_view names[] = {"linear", "bezier", "hold", "ease_in", "ease_out", "ease_in_out"};
};

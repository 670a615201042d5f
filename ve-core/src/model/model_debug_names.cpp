/*
 * Turns effect, transition and track kinds into readable names. The first two look the name up in
 * a table by the enumerator's numeric value, with a fixed fallback for values past the end; the
 * track kind is a plain two-way choice.
 */
#include "ve_core/model_debug_names.hpp"

#include "ve_core/debug_string.hpp"

namespace ve_core {

std::string effect_type_debug_name(const EffectType& type) {
    // Order matters: each name must sit at the numeric value of its enumerator, so a new kind
    // needs its name at the matching place.
    static constexpr std::string_view names[] = {
        "Blur",  "Sharpen", "ColorCorrect", "Brightness", "Contrast",  "Saturation",     "HueShift",
        "Vignette", "ChromaticAberration", "Noise", "Grain", "Glow", "Lut", "Equalizer", "Compressor",
        "NoiseReduction", "Reverb", "Delay",
    };
    // Custom is handled before the lookup because its text comes from the value itself: a custom
    // effect called Foo gives Custom( followed by the quoted text and a closing bracket.
    if (type.kind == EffectType::Kind::Custom) {
        std::string out = "Custom(";
        append_debug_quoted(out, type.custom);
        out.push_back(')');
        return out;
    }
    const auto i = static_cast<std::size_t>(type.kind);
    return std::string(i < std::size(names) ? names[i] : std::string_view("Blur"));
}

std::string_view transition_kind_debug_name(TransitionKind kind) {
    static constexpr std::string_view names[] = {"CrossDissolve", "Fade", "Wipe", "Slide", "Push", "Zoom", "Iris"};
    const auto i = static_cast<std::size_t>(kind);
    // The view refers to a string literal, so it stays valid after the call. With seven names, a
    // raw value of 7 or more gives CrossDissolve.
    return i < std::size(names) ? names[i] : names[0];
}

std::string_view track_kind_debug_name(TrackKind kind) { return kind == TrackKind::Audio ? "Audio" : "Video"; }

}  // namespace ve_core

#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ve_core/json/source.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_core {

// 18 unit kinds, and Custom, which carries its name.
struct EffectType {
    enum class Kind {
        Blur, Sharpen, ColorCorrect, Brightness, Contrast, Saturation, HueShift, Vignette, ChromaticAberration,
        Noise, Grain, Glow, Lut, Equalizer, Compressor, NoiseReduction, Reverb, Delay, Custom,
    };
    Kind kind = Kind::Blur;
    std::string custom;  // only for Custom

    static EffectType unit(Kind k) { return EffectType{k, {}}; }
    static EffectType make_custom(std::string name) { return EffectType{Kind::Custom, std::move(name)}; }
    friend bool operator==(const EffectType&, const EffectType&) = default;
};

// Untagged: the JSON kind tells the variant. Int is never read back (numbers
// read as Float).
using EffectParamValue = std::variant<double, std::int64_t, bool, std::string>;
using EffectParams = std::map<std::string, EffectParamValue, std::less<>>;

struct Effect {
    std::string id;
    EffectType effect_type;
    bool enabled = true;
    EffectParams params;
    friend bool operator==(const Effect&, const Effect&) = default;

    // Enabled, no parameters.
    static Effect make(EffectType effect_type);

    // A JSON array of effects.
    static json::Result<std::vector<Effect>> read_json(json::Source& s);
};

json::Result<EffectType> read_json_effect_type(json::Source& s);
json::Result<EffectParams> read_json_effect_params(json::Source& s);
void write_effects_json(json::Writer& w, const std::vector<Effect>& effects);

}  // namespace ve_core

namespace ve_core::json {
template <class E>
struct EnumNames;
}  // namespace ve_core::json

// The kinds' spellings in declaration order; a custom effect is written with its name.
template <>
struct ve_core::json::EnumNames<ve_core::EffectType::Kind> {
    static constexpr std::string_view names[] = {
        "blur",  "sharpen", "color_correct", "brightness", "contrast",   "saturation",      "hue_shift",
        "vignette", "chromatic_aberration", "noise", "grain", "glow", "lut", "equalizer",
        "compressor", "noise_reduction", "reverb", "delay", "custom",
    };
};

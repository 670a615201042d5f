/*
 * Adds, removes and adjusts effects on the clips of the active sequence, and reports which effect
 * names are built in. Names are turned into effect types by parse_effect_type, JSON values into
 * parameters by param_value, and effects_of finds the clip's effect list to be edited in place.
 * The editing operations finish their parsing and lookups before they change anything, so a
 * failure leaves the clip as it was.
 */
#include "ve_tools/effect_ops.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::effect_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::effect_ops"); }

using Kind = ve_core::EffectType::Kind;

// The view does not own its text; the table entries point at string literals, which live for the
// whole program.
struct NamedType {
    std::string_view name;
    Kind kind;
};

// Canonical names first, in the types' order, then the aliases.
constexpr NamedType named_types[] = {
    {"blur", Kind::Blur},
    {"sharpen", Kind::Sharpen},
    {"color_correct", Kind::ColorCorrect},
    {"brightness", Kind::Brightness},
    {"contrast", Kind::Contrast},
    {"saturation", Kind::Saturation},
    {"hue_shift", Kind::HueShift},
    {"vignette", Kind::Vignette},
    {"chromatic_aberration", Kind::ChromaticAberration},
    {"noise", Kind::Noise},
    {"grain", Kind::Grain},
    {"glow", Kind::Glow},
    {"lut", Kind::Lut},
    {"equalizer", Kind::Equalizer},
    {"compressor", Kind::Compressor},
    {"noise_reduction", Kind::NoiseReduction},
    {"reverb", Kind::Reverb},
    {"delay", Kind::Delay},
    {"colorcorrect", Kind::ColorCorrect},
    {"hueshift", Kind::HueShift},
    {"hue", Kind::HueShift},
    {"chromaticaberration", Kind::ChromaticAberration},
    {"eq", Kind::Equalizer},
    {"noisereduction", Kind::NoiseReduction},
    {"denoise", Kind::NoiseReduction},
    {"echo", Kind::Delay},
};
// Must equal the number of leading canonical entries in named_types. list_effects stops at this
// index, so a new canonical name has to go before the aliases and raise this count, or an alias
// would be listed in its place.
constexpr std::size_t canonical_count = 18;

// ASCII lower-casing matches exactly what full lower-casing would: no other
// character lower-cases into the letters these names use.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Returns a pointer to the clip's own effect list, not a copy, so changes through it edit the
// sequence directly. Any type other than Video is looked up among the audio clips, and the failure
// text names the kind that was searched.
ve_core::expected<std::vector<ve_core::Effect>*, ToolFailure> effects_of(ve_core::Sequence& s, const std::string& id,
                                                                          ClipType type) {
    if (type == ClipType::Video) {
        auto* c = find_video_clip(s, id);
        if (c == nullptr) return op_failure(video_clip_not_found_text);
        return &c->effects;
    }
    auto* c = find_audio_clip(s, id);
    if (c == nullptr) return op_failure(audio_clip_not_found_text);
    return &c->effects;
}

// A JSON value as a parameter: a number, flag or text; none for other kinds.
// A number that is not finite (only from a record built in code) is refused
// under the parameter's name.
ve_core::expected<std::optional<ve_core::EffectParamValue>, ToolFailure> param_value(std::string_view name,
                                                                                     const ve_core::json::Value& v) {
    // There are three outcomes: an error for a number that is not finite, an empty optional for an
    // unsupported kind such as an array or object, and otherwise the converted value. Callers must
    // test the outer result before the inner optional.
    if (v.is_bool()) return std::optional<ve_core::EffectParamValue>(v.as_bool());
    if (v.is_string()) return std::optional<ve_core::EffectParamValue>(v.as_string().str());
    if (v.is_number()) {
        const double d = v.as_number().to_f64();
        if (auto r = require_finite(name, d); !r) return ve_core::unexpected(std::move(r.error()));
        return std::optional<ve_core::EffectParamValue>(d);
    }
    return std::optional<ve_core::EffectParamValue>();
}

}  // namespace

// Matching ignores ASCII case, so "Echo" and "delay" both give Kind::Delay. An unknown name is not
// an error: it becomes a custom type that keeps the spelling it was given.
ve_core::EffectType parse_effect_type(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (const auto& t : named_types) {
        if (t.name == lower) return ve_core::EffectType::unit(t.kind);
    }
    return ve_core::EffectType::make_custom(std::string(name));
}

OpResult add_effect(EditingContext& ctx, AddEffectParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    // The effect is completed before the clip is looked up, so a bad parameter is reported ahead
    // of a missing clip and no half-filled effect is ever attached.
    auto effect = ve_core::Effect::make(parse_effect_type(p.effect_name));
    if (p.params && p.params->is_object()) {
        for (const auto& [key, value] : p.params->as_object()) {
            auto converted = param_value(key, value);
            if (!converted) return ve_core::unexpected(std::move(converted.error()));
            // Values of an unsupported kind are skipped here, whereas set_effect_param refuses
            // them.
            if (*converted) effect.params.insert_or_assign(key.str(), std::move(**converted));
        }
    }
    auto effects = effects_of(*s, p.clip_id, p.clip_type);
    if (!effects) return ve_core::unexpected(std::move(effects.error()));
    (*effects)->push_back(std::move(effect));
    log().info("Added effect '{}' to clip {} ({})", p.effect_name, p.clip_id,
               p.clip_type == ClipType::Video ? "Video" : "Audio");
    return output::Ok{};
}

OpResult remove_effect(EditingContext& ctx, RemoveEffectParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    const auto type = parse_effect_type(p.effect_name);
    auto effects = effects_of(*s, p.clip_id, p.clip_type);
    if (!effects) return ve_core::unexpected(std::move(effects.error()));
    // Erases every effect of this type, not just the first. Because types are compared rather than
    // names, "eq" also removes an effect added as "equalizer". Finding no match still counts as
    // success.
    std::erase_if(**effects, [&](const ve_core::Effect& e) { return e.effect_type == type; });
    log().info("Removed effect '{}' from clip {}", p.effect_name, p.clip_id);
    return output::Ok{};
}

OpResult set_effect_param(EditingContext& ctx, SetEffectParamParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    const auto type = parse_effect_type(p.effect_name);
    auto converted = param_value(p.param_name, p.value);
    if (!converted) return ve_core::unexpected(std::move(converted.error()));
    // The inner optional is empty for null, arrays and objects, and it must be ruled out before
    // the double dereference below.
    if (!*converted) return op_failure("Unsupported parameter value type");
    auto effects = effects_of(*s, p.clip_id, p.clip_type);
    if (!effects) return ve_core::unexpected(std::move(effects.error()));
    // Only the first effect of the type is changed; later duplicates keep their values. Moving
    // converted inside the loop is sound because the function returns straight after that use.
    for (auto& e : **effects) {
        if (e.effect_type == type) {
            e.params.insert_or_assign(p.param_name, std::move(**converted));
            log().info("Set effect '{}' param '{}' on clip {} to {}", p.effect_name, p.param_name, p.clip_id,
                       ve_core::json::write_compact(p.value));
            return output::Ok{};
        }
    }
    return op_failure("Effect not found on clip");
}

// The names go to the log as a bracketed list, while the result carries only their number.
OpResult list_effects(EditingContext&) {
    std::string names = "[";
    for (std::size_t i = 0; i < canonical_count; ++i) {
        if (i > 0) names += ", ";
        names += fmt::format("\"{}\"", named_types[i].name);
    }
    names += "]";
    log().info("Available effects: {}", names);
    return output::Count{canonical_count};
}

}  // namespace ve_tools::effect_ops

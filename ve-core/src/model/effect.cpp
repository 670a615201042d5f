/*
 * Reads and writes effects as JSON, with separate handling for the two values that take more than
 * one form. An effect type is either a bare name or an object with a single key, and a parameter
 * is a number, a boolean or a string, told apart by its first character. Both plug into the field
 * table for an effect, and the functions at the end expose the same kinds for direct use.
 */
#include "ve_core/effect.hpp"

#include "record_kinds.hpp"

namespace ve_core {
namespace records {
namespace {

// An index into these names is cast straight to EffectType::Kind and back, so the names must stand
// in the order of the enumerators.
constexpr const auto& effect_type_names = json::EnumNames<EffectType::Kind>::names;
// Must match the place of the custom entry in the names, since the reader uses it to tell the one
// type with text from those without.
constexpr std::size_t custom_index = 18;

}  // namespace

const RecordDescription<Effect>& effect() {
    using json::field;
    using E = Effect;
    static const json::Field<E> fields[] = {
        field<E, &E::id, k::String>("id"),
        field<E, &E::effect_type, EffectTypeKind>("effect_type"),
        field<E, &E::enabled, k::Bool>("enabled"),
        field<E, &E::params, k::Map<EffectParamKind>>("params"),
    };
    static const RecordDescription<E> d{"Effect", fields};
    return d;
}

// Accepts a bare name, or an object with one key: null for a plain type, a string for the custom
// one. On failure the output may already have been set, as the closing brace is checked last, so
// use it only on success.
json::Result<void> EffectTypeKind::read(json::Source& s, EffectType& out) {
    std::string scratch;
    int c = s.peek();
    if (c == '"') {
        auto name = s.read_string_view(scratch, "variant identifier");
        if (!name) return ve_core::unexpected(name.error());
        auto index = json::match_variant(s, *name, effect_type_names);
        if (!index) return ve_core::unexpected(index.error());
        // The custom type needs its text, which a bare name cannot carry, so this form is refused.
        if (*index == custom_index) {
            return ve_core::unexpected(s.error_at_last_value(
                json::invalid_type_message(json::Unexpected::unit_variant(), "newtype variant")));
        }
        out = EffectType::unit(static_cast<EffectType::Kind>(*index));
        return {};
    }
    if (c != '{') {
        // A negative peek means the input has ended, which is reported as a different kind of
        // error from a wrong character.
        if (c < 0) return ve_core::unexpected(s.error_here(json::msg::eof_value, json::ErrorKind::Eof));
        return ve_core::unexpected(s.error_here(json::msg::expected_value, json::ErrorKind::Syntax));
    }
    auto open = s.begin_object("");
    if (!open) return open;
    if (s.peek() != '"') return ve_core::unexpected(s.invalid_type("variant identifier"));
    auto name = s.read_string_view(scratch, "variant identifier");
    if (!name) return ve_core::unexpected(name.error());
    auto index = json::match_variant(s, *name, effect_type_names);
    if (!index) return ve_core::unexpected(index.error());
    auto colon = s.expect_colon();
    if (!colon) return colon;
    if (*index == custom_index) {
        std::string text;
        auto r = k::String::read(s, text);
        if (!r) return r;
        out = EffectType::make_custom(std::move(text));
    } else {
        // A plain type carries no data, so null is the only value allowed after its key.
        auto is_null = s.read_null();
        if (!is_null) return ve_core::unexpected(is_null.error());
        if (!*is_null) return ve_core::unexpected(s.invalid_type("unit"));
        out = EffectType::unit(static_cast<EffectType::Kind>(*index));
    }
    // Only one key is allowed, so a comma and a second key fail here.
    if (s.peek() != '}') return ve_core::unexpected(s.error_here(json::msg::expected_value, json::ErrorKind::Syntax));
    return s.end_object();
}

void EffectTypeKind::write(json::Writer& w, const EffectType& v) {
    if (v.kind == EffectType::Kind::Custom) {
        w.begin_object();
        w.key("custom");
        w.string(v.custom);
        w.end_object();
    } else {
        // Plain types are written as the bare name; the object form with null is accepted on
        // reading but not produced.
        w.string(effect_type_names[static_cast<std::size_t>(v.kind)]);
    }
}

// The first character picks the type, with no retry as another one. Every number becomes a double,
// so 3 is read as 3.0 and not as an integer.
json::Result<void> EffectParamKind::read(json::Source& s, EffectParamValue& out) {
    int c = s.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        auto v = s.read_f64("f64");
        if (!v) return ve_core::unexpected(v.error());
        out = *v;
        return {};
    }
    if (c == 't' || c == 'f') {
        auto v = s.read_bool("a boolean");
        if (!v) return ve_core::unexpected(v.error());
        out = *v;
        return {};
    }
    if (c == '"') {
        std::string text;
        auto r = k::String::read(s, text);
        if (!r) return r;
        out = std::move(text);
        return {};
    }
    // No variant takes null, an array or an object: the whole value is read
    // before the failure, which points at its end.
    auto skipped = s.skip_value();
    if (!skipped) return skipped;
    return ve_core::unexpected(s.error_at_previous("data did not match any variant of untagged enum EffectParamValue"));
}

void EffectParamKind::write(json::Writer& w, const EffectParamValue& v) {
    if (const auto* d = std::get_if<double>(&v)) {
        w.required_f64(*d);
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        w.i64(*i);
    } else if (const auto* b = std::get_if<bool>(&v)) {
        w.boolean(*b);
    } else {
        // The last alternative left is the string; std::get would throw if the variant held
        // anything else.
        w.string(std::get<std::string>(v));
    }
}

}  // namespace records

json::Result<std::vector<Effect>> Effect::read_json(json::Source& s) {
    return records::read_as<records::EffectList, std::vector<Effect>>(s);
}

json::Result<EffectType> read_json_effect_type(json::Source& s) {
    return records::read_as<records::EffectTypeKind, EffectType>(s);
}

json::Result<EffectParams> read_json_effect_params(json::Source& s) {
    return records::read_as<records::k::Map<records::EffectParamKind>, EffectParams>(s);
}

void write_effects_json(json::Writer& w, const std::vector<Effect>& effects) { records::EffectList::write(w, effects); }

}  // namespace ve_core

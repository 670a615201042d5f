/*
 * Reads typed values out of a JSON argument object for the tool builders. A missing key and a
 * value of the wrong type give the same outcome, an empty optional, an empty list or a fixed
 * default, and no reader reports an error. Whether an absent value is a failure is left to the
 * caller.
 */
#include "arguments.hpp"

#include <cfloat>
#include <cmath>

namespace ve_tools::bridge {

// The inner value is returned whatever its type, even null. The result refers into the caller's
// value and must not outlive it.
const Value& effective_arguments(const Value& arguments) {
    if (const Value* inner = arguments.find("arguments")) return *inner;
    return arguments;
}

std::optional<std::string> text_arg(const Value& args, std::string_view key) {
    const Value* v = args.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string().str();
}

std::optional<double> number_arg(const Value& args, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        const Value* v = args.find(key);
        // A value of the wrong type does not end the search: with keys "time" and "position",
        // {"time": "5", "position": 7} gives 7.
        if (v != nullptr && v->is_number()) return v->as_number().to_f64();
    }
    return std::nullopt;
}

std::optional<std::uint64_t> unsigned_arg(const Value& args, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        const Value* v = args.find(key);
        if (v == nullptr || !v->is_number()) continue;
        const auto& n = v->as_number();
        if (n.is_u64()) return n.u64();
        // The sign is tested before the cast, which would turn -1 into 18446744073709551615. A
        // negative number is passed over and the next key is tried.
        if (n.is_i64() && n.i64() >= 0) return static_cast<std::uint64_t>(n.i64());
    }
    return std::nullopt;
}

std::optional<bool> flag_arg(const Value& args, std::string_view key) {
    const Value* v = args.find(key);
    if (v == nullptr || !v->is_bool()) return std::nullopt;
    return v->as_bool();
}

namespace {
bool is_text(const Value& args, std::string_view key, std::string_view word) {
    const Value* v = args.find(key);
    return v != nullptr && v->is_string() && v->as_string() == word;
}
}  // namespace

ClipType clip_type_arg(const Value& args, std::string_view key) {
    return is_text(args, key, "audio") ? ClipType::Audio : ClipType::Video;
}

TrackKind track_kind_arg(const Value& args, std::string_view key) {
    return is_text(args, key, "audio") ? TrackKind::Audio : TrackKind::Video;
}

ClipEdge edge_arg(const Value& args) {
    return is_text(args, "edge", "in") || is_text(args, "edge", "start") ? ClipEdge::Start : ClipEdge::End;
}

std::vector<std::string> clip_id_list_arg(const Value& args) {
    std::vector<std::string> ids;
    const Value* v = args.find("clip_ids");
    if (v == nullptr || !v->is_array()) return ids;
    for (const auto& e : v->as_array()) {
        // Elements that are not strings are dropped, so ["a", 3, "b"] gives two ids.
        if (e.is_string()) ids.push_back(e.as_string().str());
    }
    return ids;
}

std::vector<ClipType> clip_type_list_arg(const Value& args, std::size_t clip_count) {
    const Value* v = args.find("clip_types");
    if (v == nullptr || !v->is_array()) return std::vector<ClipType>(clip_count, ClipType::Video);
    std::vector<ClipType> types;
    types.reserve(v->as_array().size());
    for (const auto& e : v->as_array()) {
        // An element that is not a string counts as video instead of being skipped, which keeps
        // later types at their own positions.
        types.push_back(e.is_string() && e.as_string() == "audio" ? ClipType::Audio : ClipType::Video);
    }
    return types;
}

KeyframeProperty keyframe_property_arg(const Value& args) {
    const Value* v = args.find("property");
    if (v == nullptr || !v->is_string()) return KeyframeProperty::Opacity;
    // The word goes through the enum's own JSON reader, so accepted spellings are not listed a
    // second time here. An unknown word falls back to opacity.
    auto p = deserialize_keyframe_property_from_json_value(Value(v->as_string()));
    return p.has_value() ? *p : KeyframeProperty::Opacity;
}

std::optional<MarkerColor> marker_color_arg(const Value& args) {
    const Value* v = args.find("color");
    if (v == nullptr || !v->is_string()) return std::nullopt;
    auto c = deserialize_marker_color_from_json_value(Value(v->as_string()));
    if (!c.has_value()) return std::nullopt;
    return *c;
}

float narrow_to_f32(double v) {
    if (std::isnan(v)) return static_cast<float>(v);
    // Converting a double beyond float's range is undefined behaviour, so both ends are clamped
    // before the cast: 1e300 and infinity become FLT_MAX. NaN has already been passed on as NaN,
    // leaving its refusal to the operation that uses it.
    if (v > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (v < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(v);
}

}  // namespace ve_tools::bridge

/*
 * Turns already parsed Content into typed tool parameters: whole records, single values, lists and
 * enums. The public functions are thin wrappers over two templates, read_from_content for values
 * described by a Kind and read_params_from_content for records described by their field table.
 * Both read into a default-built result and hand it out only on success; a read error becomes a
 * tool params error through tool_params_error.
 */
#include "ve_tools/params_from_content.hpp"

#include <algorithm>
#include <array>

#include "ve_core/json/kinds.hpp"

namespace ve_tools {
namespace {

namespace json = ve_core::json;
namespace k = ve_core::json::kind;

// Kind decides how the content is read and T is what gets filled, so the two must match:
// Kind::read has to accept a T&. A half-filled value is dropped when the read fails.
template <class Kind, class T>
ParamsResult<T> read_from_content(Content content) {
    ContentSource source(content);
    T out{};
    auto r = Kind::read(source, out);
    if (!r.has_value()) return ve_core::unexpected(tool_params_error(r.error()));
    return out;
}

}  // namespace

// The record's field table is used twice: its keys are given to the source up front, and the table
// itself then steers read_record.
template <class R>
ParamsResult<R> read_params_from_content(Content content) {
    const auto& d = params_description<R>();
    // Records have at most 13 fields.
    std::array<std::string_view, 16> keys{};
    // The second bound keeps the copy inside the array; a table longer than 16 fields would have
    // its later keys left out of the list.
    for (std::size_t i = 0; i < d.fields.size() && i < keys.size(); ++i) keys[i] = d.fields[i].key;
    // The span ends at the last filled slot, so a record with 3 fields passes 3 keys and not the
    // 13 blank ones behind them.
    ContentSource source(content, std::span<const std::string_view>(keys.data(), std::min(d.fields.size(), keys.size())));
    R out{};
    auto r = json::read_record(source, out, params_description<R>());
    if (!r.has_value()) return ve_core::unexpected(tool_params_error(r.error()));
    return out;
}

// The explicit instantiation is needed because the template's body lives in this source file:
// tool_call.cpp calls read_params_from_content directly and would not link without it. The named
// function beside it is a wrapper for the same record.
#define VE_TOOLS_DEFINE_CONTENT_READER(Variant, Record, snake)                  \
    template ParamsResult<Record> read_params_from_content<Record>(Content);     \
    ParamsResult<Record> deserialize_##snake##_from_content(Content content) {   \
        return read_params_from_content<Record>(std::move(content));             \
    }
VE_TOOLS_PARAMS_RECORDS(VE_TOOLS_DEFINE_CONTENT_READER)
#undef VE_TOOLS_DEFINE_CONTENT_READER

ParamsResult<std::string> deserialize_string_from_content(Content content) {
    return read_from_content<k::String, std::string>(std::move(content));
}
ParamsResult<std::uint64_t> deserialize_usize_from_content(Content content) {
    return read_from_content<k::Usize, std::uint64_t>(std::move(content));
}
// The result is itself an optional, so a successful read can still hold no number; callers have
// two levels to check.
ParamsResult<std::optional<double>> deserialize_f64_from_content(Content content) {
    return read_from_content<k::Optional<k::F64>, std::optional<double>>(std::move(content));
}
ParamsResult<std::uint32_t> deserialize_u32_from_content(Content content) {
    return read_from_content<k::U32, std::uint32_t>(std::move(content));
}
ParamsResult<F64Pair> deserialize_f64_pair_from_content(Content content) {
    return read_from_content<k::Pair<k::F64>, F64Pair>(std::move(content));
}
ParamsResult<std::vector<std::string>> deserialize_string_vec_from_content(Content content) {
    return read_from_content<k::List<k::String>, std::vector<std::string>>(std::move(content));
}
ParamsResult<std::vector<std::uint64_t>> deserialize_usize_vec_from_content(Content content) {
    return read_from_content<k::List<k::Usize>, std::vector<std::uint64_t>>(std::move(content));
}
ParamsResult<std::vector<ClipType>> deserialize_clip_type_vec_from_content(Content content) {
    return read_from_content<k::List<k::Enum<ClipType>>, std::vector<ClipType>>(std::move(content));
}
ParamsResult<std::vector<F64Pair>> deserialize_f64_pair_vec_from_content(Content content) {
    return read_from_content<k::List<k::Pair<k::F64>>, std::vector<F64Pair>>(std::move(content));
}

// The enum type serves as both the Kind argument and the result, so a new enum needs one more line
// in the list below.
#define VE_TOOLS_ENUM_FROM_CONTENT(E, snake)                                \
    ParamsResult<E> deserialize_##snake##_from_content(Content content) {   \
        return read_from_content<k::Enum<E>, E>(std::move(content));        \
    }
VE_TOOLS_ENUM_FROM_CONTENT(ClipType, clip_type)
VE_TOOLS_ENUM_FROM_CONTENT(TrackKind, track_kind)
VE_TOOLS_ENUM_FROM_CONTENT(ClipEdge, clip_edge)
VE_TOOLS_ENUM_FROM_CONTENT(StepDirection, step_direction)
VE_TOOLS_ENUM_FROM_CONTENT(TransitionType, transition_type)
VE_TOOLS_ENUM_FROM_CONTENT(KeyframeProperty, keyframe_property)
VE_TOOLS_ENUM_FROM_CONTENT(Interpolation, interpolation)
VE_TOOLS_ENUM_FROM_CONTENT(MarkerColor, marker_color)
VE_TOOLS_ENUM_FROM_CONTENT(VideoCodec, video_codec)
VE_TOOLS_ENUM_FROM_CONTENT(AudioCodec, audio_codec)
VE_TOOLS_ENUM_FROM_CONTENT(FrameFormat, frame_format)
#undef VE_TOOLS_ENUM_FROM_CONTENT

}  // namespace ve_tools

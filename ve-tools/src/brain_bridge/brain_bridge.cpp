/*
 * Turns a tool name and its JSON arguments into a typed Tool and runs it. The name selects one of
 * three routes: a fixed refusal, a hand-written reader, or a generic path that rebuilds the call
 * as JSON and lets the Tool deserializer accept or reject it. build_tool_call ends with either a
 * Tool or a failure text and changes nothing in the project; execute_tool_call passes the Tool on
 * to dispatch. The lookup table is built on first use and is only read afterwards.
 */
#include "ve_tools/brain_bridge.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "arguments.hpp"
#include "hand_read.hpp"
#include "ve_core/unicode.hpp"
#include "ve_tools/dispatch.hpp"
#include "ve_tools/tool_call.hpp"

namespace ve_tools {
namespace {

namespace json = ve_core::json;
using bridge::Built;

// Tools whose service this application does not have: the model is told to
// say so, whatever the arguments.
constexpr std::string_view transcription_text =
    "This needs transcription through the cloud proxy, which the native app doesn't have wired up yet. Tell the "
    "user it's temporarily unavailable; do NOT claim a result.";
constexpr std::string_view generation_text =
    "This generates or imports media through an AI provider, which isn't wired into the native app yet. Tell the "
    "user this feature is temporarily unavailable; do NOT claim anything was added.";
constexpr std::string_view understanding_text =
    "This needs the video-understanding/transcript pipeline, which isn't available in the native app yet. Tell "
    "the user it's temporarily unavailable; do NOT claim a result.";
constexpr std::string_view masking_text =
    "Object masking isn't available in the native app yet. Tell the user it's temporarily unavailable; do NOT "
    "claim it succeeded.";

// Both views point at string constants, so entries own nothing and can be copied freely into the
// route table.
struct FixedReply {
    std::string_view name;
    std::string_view text;
};

constexpr FixedReply fixed_replies[] = {
    {"clean_up", transcription_text},
    {"generate_subtitles", transcription_text},
    {"translate_captions", transcription_text},
    {"outpaint_clip", generation_text},
    {"generate_video", generation_text},
    {"generate_image", generation_text},
    {"generate_music", generation_text},
    {"import_generated_media", generation_text},
    {"replace_clip_with_media", generation_text},
    {"analyze_media", understanding_text},
    {"detect_scenes", understanding_text},
    {"split_at_shots", understanding_text},
    {"understand_video", understanding_text},
    {"analyze_clip_shots", understanding_text},
    {"search_video_moments", understanding_text},
    {"analyze_clip_objects", understanding_text},
    {"add_markers_from_shots", understanding_text},
    {"add_markers_from_objects", understanding_text},
    {"mask_object", masking_text},
    {"set_text_mask", masking_text},
    {"add_text_behind_object", masking_text},
    {"apply_masks_to_all_text_clips", masking_text},
};
// Adding or removing an entry stops the build until this count is changed too.
static_assert(std::size(fixed_replies) == 22);

// The kind decides which other field has meaning: fixed_text for FixedReply, read for HandRead.
// The reader is null in a fixed reply, so test the kind before calling it.
struct Route {
    std::string_view name;
    ToolNameRoute kind = ToolNameRoute::Generic;
    std::string_view fixed_text;
    bridge::HandReader read = nullptr;
};

// Every listed name, sorted for a binary search: the cost of a lookup does
// not depend on where a name sits in the lists.
const std::vector<Route>& routes() {
    // A function-local static is initialised once, even with several threads calling. The table
    // never changes after that, which keeps the pointers handed out by find_route valid.
    static const std::vector<Route> table = [] {
        std::vector<Route> t;
        for (const auto& f : fixed_replies) t.push_back(Route{f.name, ToolNameRoute::FixedReply, f.text, nullptr});
        for (const auto& h : bridge::hand_read_tools()) t.push_back(Route{h.name, ToolNameRoute::HandRead, {}, h.read});
        // The order must match the comparison in find_route, or the binary search would miss
        // names. Names should be unique across both lists, since std::sort leaves the order of
        // equal ones unspecified.
        std::sort(t.begin(), t.end(), [](const Route& a, const Route& b) { return a.name < b.name; });
        return t;
    }();
    return table;
}

const Route* find_route(std::string_view name) {
    const auto& t = routes();
    auto it = std::lower_bound(t.begin(), t.end(), name, [](const Route& r, std::string_view n) { return r.name < n; });
    // lower_bound stops at the first name that is not smaller, which for an unknown name is merely
    // its neighbour, so equality has to be confirmed.
    return it != t.end() && it->name == name ? &*it : nullptr;
}

// Builds one flag per alternative of Tool, in the variant's order, so a variant index can be used
// directly as an array index. An empty struct marks a tool without parameters.
template <std::size_t... I>
constexpr std::array<bool, tool_count> records_absent(std::index_sequence<I...>) {
    return {std::is_empty_v<std::variant_alternative_t<I, Tool>>...};
}
constexpr auto without_record = records_absent(std::make_index_sequence<tool_count>{});

bool without_params(std::size_t index) { return index < tool_count && without_record[index]; }

Built generic(std::string_view name, const json::Value& args) {
    std::string variant = tool_variant_name_from_snake(name);
    json::Object call;
    // A tool without a record takes no "params" member; the model's usual
    // empty arguments for it mean exactly that.
    const bool empty_args = args.is_null() || (args.is_object() && args.as_object().empty());
    bool skip_params = false;
    // Only empty arguments are examined. Arguments with content are passed on even for a tool
    // without a record, and the deserializer decides about them.
    if (empty_args) {
        auto index = deserialize_tool_variant_name(variant);
        // An unknown variant name leaves skip_params false; the deserializer below then produces
        // the error for it.
        skip_params = index.has_value() && without_params(*index);
    }
    call.emplace("name", json::Value(variant));
    if (!skip_params) call.emplace("params", args);
    auto tool = deserialize_tool_from_json_value(std::move(call));
    if (tool.has_value()) return std::move(*tool);
    // The deserializer's own error goes inside the message, so an unknown tool and a badly formed
    // argument can be told apart.
    return ToolFailure{fmt::format(
        "The '{}' tool isn't supported in the native app yet ({}). Tell the user it's unavailable; do NOT claim it "
        "succeeded.",
        name, tool.error().text())};
}

}  // namespace

// Each piece between underscores gets its first letter raised and the pieces are joined:
// "set_volume" becomes "SetVolume".
std::string tool_variant_name_from_snake(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('_', start);
        if (end == std::string_view::npos) end = name.size();
        // Empty pieces add nothing, so leading, trailing and doubled underscores vanish:
        // "_set__pan" gives "SetPan".
        if (end > start) out += ve_core::unicode::upper_first(name.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

ToolNameRoute tool_name_route(std::string_view name) {
    const Route* r = find_route(name);
    return r != nullptr ? r->kind : ToolNameRoute::Generic;
}

std::variant<Tool, ToolFailure> build_tool_call(std::string_view name, const json::Value& arguments,
                                                const ve_core::Project& project) {
    const Route* route = find_route(name);
    // Answered before the arguments are unwrapped, so their shape cannot alter the reply.
    if (route != nullptr && route->kind == ToolNameRoute::FixedReply) return ToolFailure{std::string(route->fixed_text)};
    const json::Value& args = bridge::effective_arguments(arguments);
    // Fixed replies have already returned, so a route found here is a hand-read one and its reader
    // is set.
    if (route != nullptr) return route->read(args, project);
    return generic(name, args);
}

ToolResult execute_tool_call(std::string_view name, const json::Value& arguments, EditingContext& ctx) {
    auto built = build_tool_call(name, arguments, ctx.project);
    // A failed build ends here and never reaches dispatch, so it cannot edit the project.
    if (auto* failure = std::get_if<ToolFailure>(&built)) return ToolResult::failed(std::move(failure->text));
    return dispatch_tool(ctx, std::move(std::get<Tool>(built)));
}

}  // namespace ve_tools

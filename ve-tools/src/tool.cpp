/*
 * Maps tool names to positions in the Tool variant and reads a tool's JSON parameters into the
 * matching alternative. A caller first gets an index from deserialize_tool_variant_name, then
 * passes it with the parameters to deserialize_tool_params_for_variant, which picks a reader from
 * a table built at compile time. The index ties names, readers and variant alternatives together,
 * so their order must agree.
 */
#include "ve_tools/tool.hpp"

#include <array>
#include <type_traits>

#include "ve_core/invariant.hpp"
#include "ve_core/json/data_error.hpp"

namespace ve_tools {
namespace {

#define VE_TOOLS_RECORD_NAME(Variant, Record, snake) #Variant,
#define VE_TOOLS_UNIT_NAME(Variant) #Variant,
constexpr std::string_view names[] = {VE_TOOLS_TOOLS(VE_TOOLS_RECORD_NAME, VE_TOOLS_UNIT_NAME)};
#undef VE_TOOLS_RECORD_NAME
#undef VE_TOOLS_UNIT_NAME
// These compare counts, so a missing name stops the build, but a swapped pair of names would not.
static_assert(std::size(names) == tool_count);
static_assert(std::variant_size_v<Tool> == tool_count);

// Builds by index and not by type, which stays unambiguous even if two tools used the same record
// type.
template <std::size_t I, class Record>
ParamsResult<Tool> wrap(ParamsResult<Record> r) {
    if (!r.has_value()) return ve_core::unexpected(std::move(r.error()));
    return Tool(std::in_place_index<I>, std::move(*r));
}

// For a tool without a record the parameters are only checked; nothing from them is kept.
template <std::size_t I>
ParamsResult<Tool> unit(ve_core::json::Value params) {
    auto r = check_unit_variant_params(std::move(params), "Tool", names[I]);
    if (!r.has_value()) return ve_core::unexpected(std::move(r.error()));
    return Tool(std::in_place_index<I>);
}

using Reader = ParamsResult<Tool> (*)(ve_core::json::Value);

// Index i reads tool i.
template <std::size_t... I>
constexpr std::array<Reader, tool_count> readers_of(std::index_sequence<I...>) {
    // The pack expands over the whole lambda, giving one captureless function per index that
    // converts to a plain Reader pointer.
    return {[](ve_core::json::Value params) -> ParamsResult<Tool> {
        using Alternative = std::variant_alternative_t<I, Tool>;
        if constexpr (std::is_empty_v<Alternative>) {
            return unit<I>(std::move(params));
        } else {
            return wrap<I, Alternative>(read_params_from_json_value<Alternative>(std::move(params)));
        }
    }...};
}

constexpr auto readers = readers_of(std::make_index_sequence<tool_count>{});

}  // namespace

// The moves below are declared noexcept, so a throwing alternative would end the program; this
// stops the build instead.
static_assert(std::is_nothrow_move_constructible_v<ToolVariant> && std::is_nothrow_move_assignable_v<ToolVariant>);
Tool::Tool(const Tool& other) = default;
Tool::Tool(Tool&& other) noexcept = default;
Tool& Tool::operator=(const Tool& other) = default;
Tool& Tool::operator=(Tool&& other) noexcept = default;
Tool::~Tool() = default;

bool operator==(const Tool& a, const Tool& b) {
    // The casts select the variant's own comparison. Comparing a and b directly would pick this
    // operator again and recurse without end.
    return static_cast<const ToolVariant&>(a) == static_cast<const ToolVariant&>(b);
}

std::string_view tool_variant_name(std::size_t index) { return index < tool_count ? names[index] : std::string_view(); }

ParamsResult<std::size_t> deserialize_tool_variant_name(std::string_view name) {
    for (std::size_t i = 0; i < tool_count; ++i) {
        if (names[i].size() == name.size() && names[i] == name) return i;
    }
    // The long text is built only when the name is unknown.
    return ve_core::unexpected(
        ToolParamsError{ToolParamsErrorKind::UnknownVariant, ve_core::json::unknown_variant_message(name, names)});
}

ParamsResult<Tool> deserialize_tool_params_for_variant(std::size_t index, ve_core::json::Value params) {
    // Checked before the table is indexed. An index from deserialize_tool_variant_name is in range
    // by construction, so landing here is a caller's mistake and not bad input.
    if (index >= tool_count) ve_core::invariant_failed("tool index out of range");
    return readers[index](std::move(params));
}

}  // namespace ve_tools

#pragma once
// One editing operation with its arguments: 81 tools in a fixed index order,
// by which the dispatcher routes. 73 carry a parameter record; eight carry
// nothing and are empty tags here.
#include <cstddef>
#include <string_view>
#include <variant>

#include "ve_core/json/value.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools {

#define VE_TOOLS_UNIT_TAG(Variant)                                   \
    struct Variant {                                                 \
        friend bool operator==(const Variant&, const Variant&) = default; \
    };
#define VE_TOOLS_NO_RECORD(Variant, Record, snake)
VE_TOOLS_TOOLS(VE_TOOLS_NO_RECORD, VE_TOOLS_UNIT_TAG)
#undef VE_TOOLS_NO_RECORD
#undef VE_TOOLS_UNIT_TAG

namespace detail {
// std::variant of every type of a list but its last (which closes a list
// written with a comma after each entry).
template <class... T>
struct TypeList {};
template <class List, class... Kept>
struct VariantWithoutLast;
template <class Last, class... Kept>
struct VariantWithoutLast<TypeList<Last>, Kept...> {
    using type = std::variant<Kept...>;
};
template <class Head, class Next, class... Rest, class... Kept>
struct VariantWithoutLast<TypeList<Head, Next, Rest...>, Kept...> {
    using type = typename VariantWithoutLast<TypeList<Next, Rest...>, Kept..., Head>::type;
};
struct ListEnd {};
}  // namespace detail

#define VE_TOOLS_RECORD_ALTERNATIVE(Variant, Record, snake) Record,
#define VE_TOOLS_UNIT_ALTERNATIVE(Variant) Variant,
// The alternative at index i is tool i.
using ToolVariant = detail::VariantWithoutLast<detail::TypeList<VE_TOOLS_TOOLS(
    VE_TOOLS_RECORD_ALTERNATIVE, VE_TOOLS_UNIT_ALTERNATIVE) detail::ListEnd>>::type;
#undef VE_TOOLS_RECORD_ALTERNATIVE
#undef VE_TOOLS_UNIT_ALTERNATIVE

// The variant itself (std::get, get_if, visit and variant_alternative work on
// it), with its copy, move, destruction and comparison compiled once in the
// library: inline, each is a switch over 81 alternatives in every caller.
struct Tool : ToolVariant {
    using ToolVariant::ToolVariant;
    Tool(const Tool& other);
    Tool(Tool&& other) noexcept;
    Tool& operator=(const Tool& other);
    Tool& operator=(Tool&& other) noexcept;
    ~Tool();

    friend bool operator==(const Tool& a, const Tool& b);
};

inline constexpr std::size_t tool_count = 81;

// The name of tool `index` ("AddClip" … "ListClips"); empty beyond the last.
std::string_view tool_variant_name(std::size_t index);

// The index whose name equals `name` byte for byte; otherwise
// "unknown variant `{name}`, expected one of `AddClip`, …, `ListClips`".
ParamsResult<std::size_t> deserialize_tool_variant_name(std::string_view name);

// Tool `index` read from its "params" value: the record's reader, or for a
// tool without a record the null-only check.
ParamsResult<Tool> deserialize_tool_params_for_variant(std::size_t index, ve_core::json::Value params);

}  // namespace ve_tools

template <>
struct std::variant_size<ve_tools::Tool> : std::variant_size<ve_tools::ToolVariant> {};
template <std::size_t I>
struct std::variant_alternative<I, ve_tools::Tool> : std::variant_alternative<I, ve_tools::ToolVariant> {};

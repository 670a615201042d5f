#pragma once
// Reading one value of a field kind out of a parsed value, through the same
// kinds that record fields use.
#include <utility>

#include "ve_core/json/value_source.hpp"
#include "ve_tools/tool_params_error.hpp"

namespace ve_tools {

template <class Kind, class T>
ve_core::expected<T, ToolParamsError> read_from_value(ve_core::json::Value value) {
    ve_core::json::ValueSource source(value);
    T out{};
    auto r = Kind::read(source, out);
    if (!r.has_value()) return ve_core::unexpected(tool_params_error(r.error()));
    return out;
}

}  // namespace ve_tools

#pragma once
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ve_core/json/value.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::testing {

inline ve_core::json::Value json_value(std::string_view text) {
    auto v = ve_core::json::parse_value(text);
    if (!v.has_value()) {
        ADD_FAILURE() << "fixture is not JSON: " << text << ": " << v.error().text();
        return {};
    }
    return std::move(*v);
}

// The record read from `text`, or a test failure naming the error.
template <class R>
R read_ok(ParamsResult<R> (*read)(ve_core::json::Value), std::string_view text) {
    auto r = read(json_value(text));
    if (!r.has_value()) {
        ADD_FAILURE() << text << " failed: " << r.error().text();
        return R{};
    }
    return std::move(*r);
}

// The whole error text of reading `text`, or "<ok>".
template <class R>
std::string read_error(ParamsResult<R> (*read)(ve_core::json::Value), std::string_view text) {
    auto r = read(json_value(text));
    if (r.has_value()) return "<ok>";
    return r.error().text();
}

}  // namespace ve_tools::testing

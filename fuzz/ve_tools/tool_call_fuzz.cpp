// Arbitrary bytes parsed as JSON: an object is read as a tool call, an array
// of [key, value] pairs as call members in that order, and every value is
// turned into buffered content and read as each record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_tools/params_from_content.hpp"
#include "ve_tools/tool_call.hpp"

namespace {

void check(bool has_value, const ve_tools::ToolParamsError* e) {
    if (!has_value && e->text().empty()) ve_core::invariant_failed("error without text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = ve_core::json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value.has_value()) return 0;
    if (value->is_object()) {
        auto r = ve_tools::deserialize_tool_from_json_value(value->as_object());
        check(r.has_value(), r.has_value() ? nullptr : &r.error());
    }
    if (value->is_array()) {
        std::vector<ve_tools::ToolCallMember> members;
        for (const auto& pair : value->as_array()) {
            if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string()) continue;
            members.push_back({pair.as_array()[0].as_string().str(), pair.as_array()[1]});
        }
        auto r = ve_tools::deserialize_tool_from_members(std::move(members));
        check(r.has_value(), r.has_value() ? nullptr : &r.error());
    }
#define VE_TOOLS_READ(Variant, Record, snake)                                                        \
    {                                                                                                \
        auto r = ve_tools::deserialize_##snake##_from_content(ve_tools::json_value_to_content(*value)); \
        check(r.has_value(), r.has_value() ? nullptr : &r.error());                                  \
    }
    VE_TOOLS_PARAMS_RECORDS(VE_TOOLS_READ)
#undef VE_TOOLS_READ
    return 0;
}

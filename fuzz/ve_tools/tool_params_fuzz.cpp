// Arbitrary bytes parsed as JSON and read as every tool parameter record:
// each read ends in a record or an error with a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_tools/tool_params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = ve_core::json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value.has_value()) return 0;
#define VE_TOOLS_READ(Variant, Record, snake)                                                   \
    {                                                                                           \
        auto r = ve_tools::deserialize_##snake##_from_json_value(*value);                       \
        if (!r.has_value() && r.error().text().empty()) ve_core::invariant_failed("error without text"); \
    }
    VE_TOOLS_PARAMS_RECORDS(VE_TOOLS_READ)
#undef VE_TOOLS_READ
    return 0;
}

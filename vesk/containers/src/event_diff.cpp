#include "vesk/containers/event_diff.hpp"

#include "ve_core/debug_string.hpp"

namespace vesk {

std::string debug_string(const ResolvedMapDelta& delta) {
    std::string out = "ResolvedMapDelta { updated: {";
    bool first = true;
    for (const auto& [key, v] : delta.updated) {
        if (!first) out += ", ";
        first = false;
        ve_core::append_debug_quoted(out, key.as_str());
        out += ": ";
        out += v.value.has_value() ? "Some(" + debug_string(*v.value) + ")" : std::string("None");
        out += " " + to_string(v.idlp);
    }
    out += "} }";
    return out;
}

}  // namespace vesk

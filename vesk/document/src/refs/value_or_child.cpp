/*
 * Renders a value through its own debug_string, and a child container as its index inside Child().
 */
#include "vesk/document/refs/value_or_child.hpp"

#include <fmt/format.h>

namespace vesk {

std::string debug_string(const ValueOrChild& v) {
    if (const auto* value = std::get_if<VeskValue>(&v)) return debug_string(*value);
    return fmt::format("Child({})", debug_string(std::get<ChildContainerRef>(v).idx));
}

}  // namespace vesk

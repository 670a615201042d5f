/*
 * Prints text style info for debugging, with data in prefixed binary, so 5 shows as 0b101.
 */
#include "vesk/history/change/text_style_info.hpp"

#include <fmt/format.h>

namespace vesk {

std::string debug_string(const TextStyleInfo& info) {
    return fmt::format("TextStyleInfo {{ data: {:#b}, expand_before: {}, expand_after: {} }}", info.data,
                       info.expand_before(), info.expand_after());
}

}  // namespace vesk

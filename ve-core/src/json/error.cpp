/*
 * Renders an error as text, leaving out the position when line_ is zero.
 */
#include "ve_core/json/error.hpp"

#include <fmt/format.h>

namespace ve_core::json {

std::string Error::text() const {
    if (line_ == 0) return message_;
    return fmt::format("{} at line {} column {}", message_, line_, column_);
}

}  // namespace ve_core::json

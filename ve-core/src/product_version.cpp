/*
 * Gives callers the version text without exposing the generated header.
 */
#include "ve_core/product_version.hpp"

#include "ve_core_generated/product_version_text.hpp"

namespace ve_core {

std::string_view product_version() { return product_version_text; }

}  // namespace ve_core

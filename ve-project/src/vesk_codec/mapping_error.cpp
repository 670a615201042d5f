/*
 * Turns the two vesk error types and std::error_code into plain text that the codec's messages can
 * quote as their cause.
 */
#include "ve_project/vesk_codec/mapping_error.hpp"

#include "ve_core/os_error.hpp"
#include "vesk/primitives/error.hpp"

namespace ve_project::vesk_codec {

std::string inner_text(const vesk::VeskError& e) { return e.debug(); }
std::string inner_text(const vesk::VeskEncodeError& e) { return e.debug(); }
std::string inner_text(const std::error_code& e) { return ve_core::os_error_text(e); }

}  // namespace ve_project::vesk_codec

#pragma once
#include "kestrova/ve_ffi/call_error.hpp"

#include <string>

namespace kestrova::shell::browser {

// The message a failed join shows, chosen by words in the error's description.
std::string friendlyJoinError(const ve_ffi::CallError& error);

}  // namespace kestrova::shell::browser

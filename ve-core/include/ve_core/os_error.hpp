#pragma once
// How an operating-system error reads in a message: the system's description, then
// " (os error N)", for example "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace ve_core {

std::string os_error_text(const std::error_code& code);

}  // namespace ve_core

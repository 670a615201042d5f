#include "ve_core/os_error.hpp"

#include <fmt/format.h>

namespace ve_core {

std::string os_error_text(const std::error_code& code) {
    // generic and system categories share errno numbers and strerror texts on Linux.
    return fmt::format("{} (os error {})", code.message(), code.value());
}

}  // namespace ve_core

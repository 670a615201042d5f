#pragma once
// The engine's one "cannot happen" stop. A fatal stop is an exception, caught at the
// engine boundary (never an abort), so the process and its other documents live on.
#include <string>
#include <string_view>

#include "ve_core/invariant.hpp"
#include "ve_core/source_location.hpp"

namespace vesk {

// A broken engine invariant. `what()` is the message alone; the place is kept apart.
class FatalError : public ve_core::InvariantViolation {
public:
    explicit FatalError(const std::string& message,
                        ve_core::SourceLocation where = ve_core::SourceLocation::current())
        : ve_core::InvariantViolation(message, where) {}
};

[[noreturn]] void fatal(const std::string& message,
                        ve_core::SourceLocation where = ve_core::SourceLocation::current());

// "message at file:line:column"; with KESTROVA_BACKTRACE=1 in the environment the
// current call stack follows after "\nBacktrace:\n". Off by default because these
// texts reach users through error messages.
std::string located_error_text(std::string_view message, const ve_core::SourceLocation& where);

}  // namespace vesk

// Checks an engine invariant; `message` is the exact text of the stop, for example
// "assertion failed: from <= to".
#define VESK_CHECK(condition, message)                \
    do {                                              \
        if (!(condition)) ::vesk::fatal((message));   \
    } while (0)

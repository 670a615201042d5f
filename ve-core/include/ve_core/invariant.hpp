#pragma once
// The one exception type of the engine: a broken invariant ("cannot happen").
// Ordinary failures are values (ve_core::expected); this is thrown only when the
// engine's own bookkeeping is wrong, and caught at the C boundary.
#include <stdexcept>
#include <string>

#include "ve_core/source_location.hpp"

namespace ve_core {

class InvariantViolation : public std::logic_error {
public:
    explicit InvariantViolation(const std::string& message,
                                SourceLocation where = SourceLocation::current())
        : std::logic_error(message), where_(where) {}

    const SourceLocation& where() const noexcept { return where_; }

private:
    SourceLocation where_;
};

[[noreturn]] inline void invariant_failed(const std::string& message,
                                          SourceLocation where = SourceLocation::current()) {
    throw InvariantViolation(message, where);
}

}  // namespace ve_core

// Checks a condition that only a bug can break.
#define VE_INVARIANT(cond, message)                               \
    do {                                                          \
        if (!(cond)) ::ve_core::invariant_failed((message));      \
    } while (0)

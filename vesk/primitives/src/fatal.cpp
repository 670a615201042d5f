/*
 * Reports errors by throwing FatalError, and builds the text that joins a message to its source
 * position, adding a stack trace when the environment asks for one.
 */
#include "vesk/primitives/fatal.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace vesk {

void fatal(const std::string& message, ve_core::SourceLocation where) {
    throw FatalError(message, where);
}

namespace {

bool backtrace_enabled() {
    const char* v = std::getenv("KESTROVA_BACKTRACE");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

std::string located_error_text(std::string_view message, const ve_core::SourceLocation& where) {
    std::string out = fmt::format("{} at {}:{}:{}", message, where.file, where.line, where.column);
    if (!backtrace_enabled()) {
        return out;
    }
    out += "\nBacktrace:\n";
    void* frames[64];
    int n = ::backtrace(frames, 64);
    // The array and its strings are one malloc block, hence the single free below. Null means the
    // allocation failed: raw addresses are printed instead, and free(nullptr) does nothing.
    char** names = ::backtrace_symbols(frames, n);
    for (int i = 0; i < n; ++i) {
        if (names != nullptr) {
            fmt::format_to(std::back_inserter(out), "{:>4}: {}\n", i, names[i]);
        } else {
            fmt::format_to(std::back_inserter(out), "{:>4}: {}\n", i, frames[i]);
        }
    }
    std::free(names);
    return out;
}

}  // namespace vesk

#pragma once
// Where a call was made. clang 14's standard library lacks std::source_location,
// so the fuzz build takes the same facts from compiler builtins.
#include <cstdint>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace ve_core {

struct SourceLocation {
    const char* file = "";
    const char* function = "";
    std::uint32_t line = 0;
    std::uint32_t column = 0;

#if defined(__cpp_lib_source_location)
    static constexpr SourceLocation current(std::source_location here = std::source_location::current()) noexcept {
        return SourceLocation{here.file_name(), here.function_name(), here.line(), here.column()};
    }
#else
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            std::uint32_t line = __builtin_LINE(),
                                            std::uint32_t column = __builtin_COLUMN()) noexcept {
        return SourceLocation{file, function, line, column};
    }
#endif
};

}  // namespace ve_core

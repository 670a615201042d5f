#pragma once
// The project's error-as-value type. Under g++ this is std::expected; where the
// standard library lacks it (clang 14 for fuzzing) a small fallback stands in.
#include <version>

#if defined(__cpp_lib_expected) && !defined(VE_CORE_FORCE_EXPECTED_FALLBACK)
#include <expected>
namespace ve_core {
using std::expected;
using std::unexpect;
using std::unexpect_t;
using std::unexpected;
}  // namespace ve_core
#else
#include "ve_core/detail/expected_fallback.hpp"
namespace ve_core {
using fallback::expected;
using fallback::unexpect;
using fallback::unexpect_t;
using fallback::unexpected;
}  // namespace ve_core
#endif

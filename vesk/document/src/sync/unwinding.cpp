#include "vesk/document/sync/unwinding.hpp"

#include <exception>

#if defined(__GLIBCXX__) || defined(_LIBCPPABI_VERSION)
#include <cxxabi.h>
#define VESK_ITANIUM_EH_GLOBALS 1
#endif

namespace vesk {

#ifdef VESK_ITANIUM_EH_GLOBALS

namespace {

// The runtime's per-thread exception record as the Itanium C++ ABI lays it out: the
// stack of caught exceptions, then the count of exceptions being unwound. It lives as
// long as its thread, so its address is looked up once per thread.
struct EhGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

// Initial-exec, as the lock records: the engine is linked at start-up.
__attribute__((tls_model("initial-exec"))) thread_local const EhGlobals* t_eh_globals = nullptr;

[[gnu::noinline]] const EhGlobals* bind_eh_globals() noexcept {
    const auto* g = reinterpret_cast<const EhGlobals*>(abi::__cxa_get_globals());
    t_eh_globals = g;
    return g;
}

}  // namespace

int uncaught_exception_count() noexcept {
    const EhGlobals* g = t_eh_globals;
    if (g == nullptr) [[unlikely]] g = bind_eh_globals();
    return static_cast<int>(g->uncaught_exceptions);
}

#else

int uncaught_exception_count() noexcept { return std::uncaught_exceptions(); }

#endif

}  // namespace vesk

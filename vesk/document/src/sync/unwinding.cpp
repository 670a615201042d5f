/*
 * Gives access to the calling thread's in-flight exception state, through cached Itanium runtime
 * globals or the standard count.
 */
#include "vesk/document/sync/unwinding.hpp"

#include <exception>

#ifdef VESK_ITANIUM_EH_GLOBALS
#include <cxxabi.h>
#endif

namespace vesk {

#ifdef VESK_ITANIUM_EH_GLOBALS

namespace unwinding_detail {

constinit __attribute__((tls_model("initial-exec"))) thread_local const EhGlobals* t_eh_globals = nullptr;

[[gnu::noinline]] const EhGlobals* bind_eh_globals() noexcept {
    const auto* g = reinterpret_cast<const EhGlobals*>(abi::__cxa_get_globals());
    // The runtime's block belongs to this thread and stays put, so its address can be reused.
    t_eh_globals = g;
    return g;
}

}  // namespace unwinding_detail

#else

int uncaught_exception_count() noexcept { return std::uncaught_exceptions(); }

#endif

}  // namespace vesk

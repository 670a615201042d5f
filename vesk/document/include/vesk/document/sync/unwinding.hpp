#pragma once
// How many exceptions the calling thread is unwinding right now: the number
// std::uncaught_exceptions gives, read from a pointer this thread keeps instead of
// through the runtime's own thread-local lookup. Every lock guard reads it when it
// locks and when it releases, to poison a lock released by unwinding; it is inline
// so that a guard reads it without a call.
#include <version>

#if defined(__GLIBCXX__) || defined(_LIBCPPABI_VERSION)
#define VESK_ITANIUM_EH_GLOBALS 1
#endif

namespace vesk {

#ifdef VESK_ITANIUM_EH_GLOBALS

namespace unwinding_detail {

// The runtime's per-thread exception record as the Itanium C++ ABI lays it out: the
// stack of caught exceptions, then the count of exceptions being unwound. It lives as
// long as its thread, so its address is looked up once per thread.
struct EhGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

// Initial-exec, as the lock records: the engine is linked at start-up. Constant
// initialised, so reading it needs no initialisation call.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local const EhGlobals* t_eh_globals;

const EhGlobals* bind_eh_globals() noexcept;

}  // namespace unwinding_detail

inline int uncaught_exception_count() noexcept {
    const unwinding_detail::EhGlobals* g = unwinding_detail::t_eh_globals;
    if (g == nullptr) [[unlikely]] g = unwinding_detail::bind_eh_globals();
    return static_cast<int>(g->uncaught_exceptions);
}

#else

int uncaught_exception_count() noexcept;

#endif

}  // namespace vesk

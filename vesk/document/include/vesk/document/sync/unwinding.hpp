#pragma once
// How many exceptions the calling thread is unwinding right now: the number
// std::uncaught_exceptions gives, read from a pointer this thread keeps instead of
// through the runtime's own thread-local lookup. Every lock guard reads it when it
// locks and when it releases, to poison a lock released by unwinding.

namespace vesk {

int uncaught_exception_count() noexcept;

}  // namespace vesk

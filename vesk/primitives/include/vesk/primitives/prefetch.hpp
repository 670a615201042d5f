#pragma once
// Asking the memory system for a line before it is used.
//
// Every prefetch goes through the functions below. g++ 12 judges a function whose only work
// is a prefetch to have no effect, marks it pure and then drops each call whose
// (empty) result goes unused, so a helper such as "load the slot this key starts at"
// silently compiled to nothing. The empty volatile statement after the prefetch is an
// effect the compiler must keep, and with it the prefetch; it emits no instruction.

namespace vesk {

inline void prefetch_read(const void* p) noexcept {
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p));
}

// For a line about to be written: it arrives ready to be written to.
inline void prefetch_write(const void* p) noexcept {
    __builtin_prefetch(p, 1);
    asm volatile("" : : "r"(p));
}

}  // namespace vesk

#pragma once
// Asking the memory system for a line before it is read.
//
// Every prefetch goes through prefetch_read. g++ 12 judges a function whose only work
// is a prefetch to have no effect, marks it pure and then drops each call whose
// (empty) result goes unused, so a helper such as "load the slot this key starts at"
// silently compiled to nothing. The empty volatile statement after the prefetch is an
// effect the compiler must keep, and with it the prefetch; it emits no instruction.

namespace vesk {

inline void prefetch_read(const void* p) noexcept {
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p));
}

}  // namespace vesk

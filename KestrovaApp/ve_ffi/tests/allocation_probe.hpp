#pragma once
// The largest single allocation made through operator new while a probe is on.
#include <cstddef>

namespace kestrova::ve_ffi::test {

void start_allocation_probe();
std::size_t largest_allocation_since_start();

}  // namespace kestrova::ve_ffi::test

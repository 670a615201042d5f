#pragma once
// Replaces the global allocator of the test program so a test can see the largest
// single allocation made while a watch is alive.
#include <cstddef>

namespace ve_collab_test {

class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    std::size_t largest() const;
};

}  // namespace ve_collab_test

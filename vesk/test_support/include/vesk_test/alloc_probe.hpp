#pragma once
// Counts the heap use of this test process (global operator new is replaced in
// alloc_probe.cpp): allocations and the peak of live bytes inside a probe's life.
#include <cstddef>
#include <cstdint>

namespace vesk::testing {

class AllocProbe {
public:
    AllocProbe();
    // Allocations since the probe started.
    std::uint64_t allocations() const;
    // Largest single allocation since the probe started.
    std::size_t largest() const;
    // Peak of live bytes above those live when the probe started.
    std::size_t peak_bytes() const;
    // Live bytes now above those live when the probe started (0 when fewer).
    std::size_t live_bytes() const;
};

}  // namespace vesk::testing

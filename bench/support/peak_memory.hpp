#pragma once
// Resident-memory figures of this process for benchmarks, from /proc/self/status.
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrova_bench {

// A "Vm…:" field of /proc/self/status in KiB, 0 when absent.
inline std::size_t status_kib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
    }
    return 0;
}

inline std::size_t resident_kib() { return status_kib("VmRSS:"); }
inline std::size_t peak_kib() { return status_kib("VmHWM:"); }

// Starts a new peak measurement (the kernel resets the high-water mark) and
// gives the resident size it starts from.
inline std::size_t reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return resident_kib();
}

}  // namespace kestrova_bench

#include "ve_core/file_mode.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ve_core {

mode_t new_file_mode() {
    // umask() itself would change the mask, racing every other thread that
    // creates files meanwhile.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            const auto mask = std::strtoul(line.c_str() + 6, nullptr, 8);
            return static_cast<mode_t>(0666 & ~mask);
        }
    }
    return 0644;
}

mode_t replacement_mode(const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) return static_cast<mode_t>(existing.st_mode & 07777);
    return new_file_mode();
}

}  // namespace ve_core
